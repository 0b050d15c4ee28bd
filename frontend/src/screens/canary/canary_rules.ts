import { CreateAliasBody, type Alias } from "../../contract/feature_records";
import { error_code_of, error_message, refused_fields } from "../../data/messages";
import { is_openable_url } from "../../ui/external";
import { format_relative } from "../../ui/time";

/** The example domain of the form's placeholder and its validation text. */
export const EXAMPLE_DOMAIN = "shop.example.com";

/** The longest name and website the server takes; the fields stop there. */
export const NAME_MAX = CreateAliasBody.shape.label.maxLength ?? undefined;
export const WEBSITE_MAX = CreateAliasBody.shape.serviceDomain.unwrap().maxLength ?? undefined;

/** How many aliases are active; the form is full when a limit exists and the count has reached it. */
export function active_count(aliases: readonly Alias[]): number {
  return aliases.filter((alias) => alias.status === "active").length;
}

export function form_full(aliases: readonly Alias[], limit: number | null): boolean {
  return limit !== null && active_count(aliases) >= limit;
}

/** The header badge: "3 addresses in use" or "3 of 10 in use". */
export function usage_badge(aliases: readonly Alias[], limit: number | null): string {
  const count = active_count(aliases);
  if (limit === null) return `${count} ${count === 1 ? "address" : "addresses"} in use`;
  return `${count} of ${limit} in use`;
}

/** The body of a new alias: the name as typed, the website trimmed (null when empty). */
export function create_body(label: string, website: string): { label: string; serviceDomain: string | null } {
  const domain = website.trim();
  return { label, serviceDomain: domain === "" ? null : domain };
}

/** The form's error text for a failed creation. */
export function create_error_text(error: unknown): string {
  const code = error_code_of(error);
  if (code === "LIMIT_REACHED")
    return "You have reached the most addresses one account can have. Disable one you no longer need.";
  if (code === "VALIDATION_FAILED") {
    // The website is what is usually refused; a refusal that names only the name says so instead.
    const fields = refused_fields(error);
    if (fields.has("label") && !fields.has("serviceDomain")) {
      return `Give the address a name of at most ${NAME_MAX} characters.`;
    }
    return `Enter the website as a domain, for example ${EXAMPLE_DOMAIN}.`;
  }
  return error_message(error);
}

/** The status to send when the alias's switch is pressed. */
export function toggled_status(alias: Pick<Alias, "status">): "active" | "disabled" {
  return alias.status === "active" ? "disabled" : "active";
}

/** The address as a URL when it may be offered as a link: secure or plain web with a host. */
function web_url(address: string): URL | null {
  // The shared rule first: it is the one the native opener applies too.
  if (!is_openable_url(address)) return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if ((url.protocol !== "https:" && url.protocol !== "http:") || url.hostname === "") return null;
  return url;
}

const LABEL_PATH_MAX = 40;

/** The links of a message that may be offered, each with its label: host, then path (cut at 40). */
export function message_links(links: readonly string[]): { href: string; label: string }[] {
  const out: { href: string; label: string }[] = [];
  for (const href of links) {
    const url = web_url(href);
    if (!url) continue;
    const path = url.pathname === "/" ? "" : url.pathname;
    const shown = path.length > LABEL_PATH_MAX ? `${path.slice(0, LABEL_PATH_MAX)}…` : path;
    out.push({ href, label: `${url.hostname}${shown}` });
  }
  return out;
}

export function link_label(href: string): string | null {
  return message_links([href])[0]?.label ?? null;
}

/** The line under an alias: who it is for, what arrived and when. */
export function alias_line(alias: Alias, now: number = Date.now()): string {
  const owner = alias.serviceDomain ? `Given to ${alias.serviceDomain}.` : "For any sender.";
  let counts = `${alias.received} ${alias.received === 1 ? "message" : "messages"} received`;
  if (alias.unexpected > 0) counts += `, ${alias.unexpected} from someone else`;
  if (alias.lastReceivedAt) counts += `, last ${format_relative(alias.lastReceivedAt, now)}`;
  return `${owner} ${counts}.`;
}

/** The muted line of an inbox row. */
export function message_line(
  message: { senderDomain: string | null; senderVerified: boolean; receivedAt: string },
  alias_label: string | null,
  now: number = Date.now(),
): string {
  const from = message.senderDomain ?? "an unknown sender";
  const unverified = message.senderDomain && !message.senderVerified ? " (sender not verified)" : "";
  return `To ${alias_label ?? "a Canary address"}, from ${from}${unverified}, ${format_relative(message.receivedAt, now)}`;
}
