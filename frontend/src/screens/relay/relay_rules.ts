import type { RelayServer, RouteSettings } from "../../contract/feature_records";
import { error_code_of, error_message } from "../../data/messages";

/** Where "Get WireGuard" leads: the WireGuard project's install page. */
export const WIREGUARD_DOWNLOAD_URL = "https://www.wireguard.com/install/";

/** The suggested file name of a connection: "lomarin-", the name as lower-case words joined by hyphens, ".conf". */
export function relay_file_name(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/gu, "-")
    .replace(/^-+|-+$/gu, "");
  return `lomarin-${slug || "relay"}.conf`;
}

/** One line describing a route profile's settings. */
export function profile_summary(settings: Pick<RouteSettings, "tunnel" | "dns" | "ipv6" | "killSwitch">): string {
  return `${[
    settings.tunnel === "full" ? "All traffic" : "Internet traffic only",
    settings.dns === "filtered" ? "malware-blocking DNS" : "fast DNS",
    settings.ipv6 === "block" ? "IPv6 blocked" : "IPv6 allowed",
    settings.killSwitch ? "kill switch on" : "no kill switch",
  ].join(", ")}.`;
}

/** The server a new connection goes to: the first online one, else the first. */
export function shown_server(servers: readonly RelayServer[]): RelayServer | null {
  return servers.find((server) => server.online) ?? servers[0] ?? null;
}

export const LOAD_WORDS: Readonly<Record<RelayServer["load"], string>> = {
  low: "Light load",
  medium: "Moderate load",
  high: "Busy",
};

/** The text shown when creating a connection fails. */
export function relay_error_text(error: unknown): string {
  switch (error_code_of(error)) {
    case "SERVICE_UNAVAILABLE":
      return "The relay server is not online right now. Try again in a few minutes.";
    case "LIMIT_REACHED":
      return "You have five connections already. Remove one you no longer use.";
    default:
      return error_message(error);
  }
}
