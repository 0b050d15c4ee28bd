import { parse_tab, type SettingsTab } from "../screens/settings/settings_rules";

// Page paths, links between pages and what each page reads from its address. Screens link to
// each other through this module and the page registry builds on it, so no screen imports the
// registry (which imports every screen).

/** Every page path of the shell; "" is the index (the Overview). */
export const PAGE_PATHS = [
  "",
  "graph",
  "paths",
  "fixes",
  "accounts",
  "connections",
  "split",
  "post",
  "canary",
  "watch",
  "reborn",
  "mirror",
  "lock",
  "relay",
  "ledger",
  "settings",
] as const;
export type PagePath = (typeof PAGE_PATHS)[number];

/** The address of a page, with an optional query string: page_href("fixes", {select: id}). */
export function page_href(path: PagePath, query: Record<string, string> = {}): string {
  const search = Object.entries(query)
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`)
    .join("&");
  return `/${path}${search ? `?${search}` : ""}`;
}

/** What a page reads from the address's query string; pages without one read nothing. */
export type QueryReader<Q> = (search: URLSearchParams) => Q;

/** The props every page component receives: what its reader made of the query string. */
export interface PageProps<Q = Record<string, never>> {
  query: Q;
}

/** One optional text of the query string, trimmed; empty counts as absent. */
export function query_text(search: URLSearchParams, name: string): string | null {
  const value = search.get(name)?.trim();
  return value ? value : null;
}

export const no_query: QueryReader<Record<string, never>> = () => ({});

/** "/fixes?select=": one fix id that arrives preselected. */
export interface FixesQuery {
  select: string | null;
}
export const read_fixes_query: QueryReader<FixesQuery> = (search) => ({ select: query_text(search, "select") });

/** "/canary?service=": the service a new address is made for. */
export interface CanaryQuery {
  service: string | null;
}
export const read_canary_query: QueryReader<CanaryQuery> = (search) => ({ service: query_text(search, "service") });

/** "/settings?tab=": the tab shown. */
export interface SettingsQuery {
  tab: SettingsTab;
}
export const read_settings_query: QueryReader<SettingsQuery> = (search) => ({ tab: parse_tab(search.get("tab")) });
