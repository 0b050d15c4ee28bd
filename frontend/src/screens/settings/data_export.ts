import type { Route } from "../../contract/route";
import { AUTH_ROUTES, CONNECTION_ROUTES, FEATURE_ROUTES, GRAPH_ROUTES, USER_ROUTES } from "../../contract/routes";
import type { ApiCallOptions } from "../../data/api";

export const EXPORT_FORMAT = "lomarin-export-1";
export const UNAVAILABLE = Object.freeze({ unavailable: "Could not be read. Try the export again." });

/** How the export reads a route: `api_call`, or a test's stand-in. */
export type RouteReader = <R extends Route>(route: R, options?: ApiCallOptions<R>) => Promise<unknown>;

type Source = (read: RouteReader) => Promise<unknown>;

const plain =
  <R extends Route>(route: R, options?: ApiCallOptions<R>): Source =>
  (read) =>
    read(route, options);

async function canary_addresses(read: RouteReader): Promise<unknown> {
  const reply = (await read(FEATURE_ROUTES.aliases)) as { aliases: { id: string; address: string }[] };
  const events = await Promise.all(
    reply.aliases.map(async (alias) => {
      const answer = (await read(FEATURE_ROUTES.aliasEvents, { params: { id: alias.id } })) as { events: unknown[] };
      return { alias: alias.address, events: answer.events };
    }),
  );
  return { ...reply, events };
}

async function canary_inbox(read: RouteReader): Promise<unknown> {
  const reply = (await read(FEATURE_ROUTES.aliasMessages)) as { messages: { id: string }[] };
  const messages = await Promise.all(
    reply.messages.map((message) => read(FEATURE_ROUTES.aliasMessage, { params: { id: message.id } })),
  );
  return { messages };
}

/** The keys of the export's `data`, in order, with where each comes from. */
export const EXPORT_SOURCES: readonly (readonly [string, Source])[] = [
  ["account", plain(USER_ROUTES.me)],
  ["sessions", plain(AUTH_ROUTES.listSessions)],
  ["securityActivity", plain(AUTH_ROUTES.securityEvents)],
  ["twoStepSignIn", plain(AUTH_ROUTES.twoFactorStatus)],
  ["accounts", plain(GRAPH_ROUTES.listAccounts)],
  ["identityGroups", plain(GRAPH_ROUTES.listGroups)],
  ["identityGraph", plain(GRAPH_ROUTES.graph)],
  ["scanHistory", plain(GRAPH_ROUTES.snapshots)],
  ["fixes", plain(GRAPH_ROUTES.listActions)],
  ["watchSettings", plain(FEATURE_ROUTES.watchSettings)],
  ["watchAlerts", plain(FEATURE_ROUTES.watchEvents, { query: { limit: 200 } })],
  ["lock", plain(FEATURE_ROUTES.lockActive)],
  ["removals", plain(FEATURE_ROUTES.removals)],
  ["lookAlikes", plain(FEATURE_ROUTES.mirrorCandidates)],
  ["canaryAddresses", canary_addresses],
  ["canaryInbox", canary_inbox],
  ["relayConnections", plain(FEATURE_ROUTES.relayPeers)],
  ["routeProfiles", plain(FEATURE_ROUTES.routeProfiles)],
  ["connections", plain(CONNECTION_ROUTES.listConnections)],
  ["mailFindings", plain(CONNECTION_ROUTES.listFindings)],
];

/** Reads every source at once; a failed one holds the `unavailable` entry and never fails the rest. */
export async function read_export_data(read: RouteReader): Promise<Record<string, unknown>> {
  const values = await Promise.all(
    EXPORT_SOURCES.map(([, source]) =>
      source(read).then(
        (value) => value ?? null,
        () => UNAVAILABLE,
      ),
    ),
  );
  return Object.fromEntries(EXPORT_SOURCES.map(([key], index) => [key, values[index]]));
}

/** The export file: two-space-indented JSON and a final line feed. */
export function build_data_export(data: Record<string, unknown>, now: Date, app_version: string): string {
  const file = { format: EXPORT_FORMAT, exportedAt: now.toISOString(), appVersion: app_version, data };
  return `${JSON.stringify(file, null, 2)}\n`;
}

/** What each part of the export is called on screen. */
export const EXPORT_PART_WORDS: Readonly<Record<string, string>> = {
  account: "your profile",
  sessions: "sessions",
  securityActivity: "security activity",
  twoStepSignIn: "two-step sign-in",
  accounts: "verified accounts",
  identityGroups: "identity groups",
  identityGraph: "identity graph",
  scanHistory: "scan history",
  fixes: "fixes",
  watchSettings: "Watch settings",
  watchAlerts: "Watch alerts",
  lock: "Lock plan",
  removals: "removals",
  lookAlikes: "look-alikes",
  canaryAddresses: "Canary addresses",
  canaryInbox: "Canary inbox",
  relayConnections: "Relay connections",
  routeProfiles: "route profiles",
  connections: "connected browsers and mailboxes",
  mailFindings: "what was found in your mail",
};

/** The parts of read export data that could not be read, by their words, in file order. */
export function unreadable_parts(data: Record<string, unknown>): string[] {
  return Object.entries(data)
    .filter(([, value]) => value === UNAVAILABLE)
    .map(([key]) => EXPORT_PART_WORDS[key] ?? key);
}

/** The note beside "Saved." when parts were missing from the file. */
export function unreadable_note(parts: readonly string[]): string {
  const list = parts.length === 1 ? parts[0]! : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]!}`;
  const first = list.charAt(0).toUpperCase() + list.slice(1);
  return `${first} couldn’t be read, so the file marks ${parts.length === 1 ? "it" : "them"} as missing. Export again to include ${parts.length === 1 ? "it" : "them"}.`;
}
