import { invoke_command } from "../data/command";

/**
 * Whether an address from the server may be opened or shown as a link: web addresses (secure or
 * plain) with a host, and mail addresses; the native opener admits exactly these. Anything else
 * (`javascript:`, `data:`, `file:`, a bare path) is shown as text, never as a link.
 */
export function is_openable_url(url: string | null | undefined): url is string {
  if (!url) return false;
  const match = /^([A-Za-z]+):(.*)$/su.exec(url.trim());
  if (!match) return false;
  const scheme = match[1]!.toLowerCase();
  const rest = match[2]!;
  if (scheme === "https" || scheme === "http") return /^\/\/[^/?#\s]/u.test(rest);
  return scheme === "mailto";
}

/** Only the secure web scheme: profile buttons open nothing else. */
export function is_secure_web_url(url: string | null | undefined): url is string {
  return is_openable_url(url) && /^https:/iu.test(url.trim());
}

/**
 * Opens an address in its default handler through the native opener. Addresses outside the
 * scheme rule are never sent. Screens call it without waiting; failures are not shown.
 */
export function open_external(url: string): Promise<void> {
  if (!is_openable_url(url)) return Promise.resolve();
  return invoke_command("plugin:opener|open_url", { url: url.trim() }).then(
    () => undefined,
    () => undefined,
  );
}

/** As `open_external`, for screens that say when an address could not be opened: true when it was. */
export function try_open_external(url: string): Promise<boolean> {
  if (!is_openable_url(url)) return Promise.resolve(false);
  return invoke_command("plugin:opener|open_url", { url: url.trim() }).then(
    () => true,
    () => false,
  );
}

/** Opens the folder that holds a file, with the file selected. */
export function reveal_in_folder(path: string): Promise<void> {
  return invoke_command("plugin:opener|reveal_item_in_dir", { paths: [path] }).then(
    () => undefined,
    () => undefined,
  );
}
