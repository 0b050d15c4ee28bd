import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { CONNECTION_ROUTES, FEATURE_ROUTES, GRAPH_ROUTES } from "../contract/routes";
import type { Scan } from "../contract/records";
import { api_call } from "./api";
import { QUERY_KEYS } from "./query_keys";

// The shared queries as option factories: each names its key and its fetch together, so a key's
// data type is known wherever the key is used (`client.getQueryData(graph_queries.graph().queryKey)`
// is typed). Screens build their own feature's factories the same way, next to the screen.

/** Scans in these states are still working; their record is polled. */
export const ACTIVE_SCAN: ReadonlySet<string> = new Set(["queued", "running"]);
const FINISHED_SCAN: ReadonlySet<string> = new Set(["completed", "failed"]);
export const SCAN_POLL_MS = 1_500;

export function is_scanning(scan: Scan | null | undefined): boolean {
  return Boolean(scan && ACTIVE_SCAN.has(scan.status));
}

/**
 * Fetches the latest scan. When the status changes from working to finished, the graph and its
 * snapshots are invalidated; the check sits in the fetch itself, so one completion causes one
 * refetch however many screens watch the scan.
 */
export async function fetch_latest_scan(client: QueryClient): Promise<Scan | null> {
  const before = client.getQueryData<Scan | null>(QUERY_KEYS.scan);
  const { scan } = await api_call(GRAPH_ROUTES.latestScan);
  if (before && scan && ACTIVE_SCAN.has(before.status) && FINISHED_SCAN.has(scan.status)) {
    void client.invalidateQueries({ queryKey: QUERY_KEYS.graph });
    void client.invalidateQueries({ queryKey: QUERY_KEYS.snapshots });
  }
  return scan;
}

export { app_queries } from "./app_queries";

export const graph_queries = {
  /** `on_reply` sees the graph's reply before it is checked (see `api_call`). */
  graph: (on_reply?: (reply: unknown) => void) =>
    queryOptions({ queryKey: QUERY_KEYS.graph, queryFn: () => api_call(GRAPH_ROUTES.graph, { on_reply }) }),
  snapshots: () =>
    queryOptions({
      queryKey: QUERY_KEYS.snapshots,
      queryFn: async () => (await api_call(GRAPH_ROUTES.snapshots)).snapshots,
    }),
  snapshot: (id: string) =>
    queryOptions({
      queryKey: ["snapshot", id] as const,
      queryFn: () => api_call(GRAPH_ROUTES.snapshot, { params: { id } }),
      staleTime: Infinity,
    }),
  latest_scan: (client: QueryClient) =>
    queryOptions({
      queryKey: QUERY_KEYS.scan,
      queryFn: () => fetch_latest_scan(client),
      refetchInterval: (query) => (is_scanning(query.state.data) ? SCAN_POLL_MS : false),
    }),
  actions: () =>
    queryOptions({
      queryKey: QUERY_KEYS.actions,
      queryFn: async () => (await api_call(GRAPH_ROUTES.listActions)).actions,
    }),
};

export const account_queries = {
  providers: () =>
    queryOptions({
      queryKey: QUERY_KEYS.providers,
      queryFn: async () => (await api_call(GRAPH_ROUTES.providers)).providers,
      staleTime: Infinity,
    }),
  accounts: () =>
    queryOptions({
      queryKey: QUERY_KEYS.accounts,
      queryFn: async () => (await api_call(GRAPH_ROUTES.listAccounts)).accounts,
    }),
};

export const connection_queries = {
  connections: () =>
    queryOptions({ queryKey: QUERY_KEYS.connections, queryFn: () => api_call(CONNECTION_ROUTES.listConnections) }),
  /** Mail findings; no kind lists them all. */
  findings: (kind?: string) =>
    queryOptions({
      queryKey: [...QUERY_KEYS.findings, kind ?? "all"] as const,
      queryFn: async () =>
        (await api_call(CONNECTION_ROUTES.listFindings, { query: kind ? ({ kind } as never) : {} })).findings,
    }),
};

export const status_queries = {
  watch_settings: () =>
    queryOptions({ queryKey: QUERY_KEYS.watchSettings, queryFn: () => api_call(FEATURE_ROUTES.watchSettings) }),
  relay_peers: () =>
    queryOptions({ queryKey: QUERY_KEYS.relayPeers, queryFn: () => api_call(FEATURE_ROUTES.relayPeers) }),
};
