import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { FEATURE_ROUTES, GRAPH_ROUTES } from "../contract/routes";
import type { Scan } from "../contract/records";
import { build_graph_model_async } from "../model";
import type { GraphModel, LensName } from "../model/types";
import { api_call } from "./api";
import { commands } from "./commands";
import { QUERY_KEYS } from "./query_keys";
import type { Settings } from "./types";

/** Scans in these states are still working; their record is polled. */
const ACTIVE_SCAN = new Set(["queued", "running"]);
const FINISHED_SCAN = new Set(["completed", "failed"]);
export const SCAN_POLL_MS = 1_500;

export function use_settings() {
  return useQuery({ queryKey: QUERY_KEYS.settings, queryFn: commands.settingsGet, staleTime: Infinity });
}

/** Saves some settings: the cached record (fetched when none is cached) with the given fields laid over it. */
export function use_update_settings() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: async (fields: Partial<Settings>) => {
      const current =
        client.getQueryData<Settings>(QUERY_KEYS.settings) ??
        (await client.fetchQuery({ queryKey: QUERY_KEYS.settings, queryFn: commands.settingsGet, staleTime: Infinity }));
      const given = Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined));
      return commands.settingsUpdate({ ...current, ...given } as Settings);
    },
    onSuccess: (saved) => {
      client.setQueryData(QUERY_KEYS.settings, saved);
    },
  });
}

export function use_auth_status() {
  return useQuery({ queryKey: QUERY_KEYS.auth, queryFn: commands.authStatus, staleTime: Infinity });
}

export function use_graph(options: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: QUERY_KEYS.graph,
    queryFn: () => api_call(GRAPH_ROUTES.graph),
    enabled: options.enabled ?? true,
  });
}

export function use_providers() {
  return useQuery({
    queryKey: QUERY_KEYS.providers,
    queryFn: async () => (await api_call(GRAPH_ROUTES.providers)).providers,
    staleTime: Infinity,
  });
}

export function use_accounts(options: { refetchInterval?: number | false } = {}) {
  return useQuery({
    queryKey: QUERY_KEYS.accounts,
    queryFn: async () => (await api_call(GRAPH_ROUTES.listAccounts)).accounts,
    refetchInterval: options.refetchInterval ?? false,
  });
}

export function use_actions() {
  return useQuery({
    queryKey: QUERY_KEYS.actions,
    queryFn: async () => (await api_call(GRAPH_ROUTES.listActions)).actions,
  });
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

export function use_latest_scan() {
  const client = useQueryClient();
  return useQuery({
    queryKey: QUERY_KEYS.scan,
    queryFn: () => fetch_latest_scan(client),
    refetchInterval: (query) => (query.state.data && ACTIVE_SCAN.has(query.state.data.status) ? SCAN_POLL_MS : false),
  });
}

/**
 * Starts the account's first scan when none exists yet. True when it started one; false when a
 * scan already exists or anything failed.
 */
export async function start_first_scan(cache: QueryClient): Promise<boolean> {
  try {
    const { scan } = await api_call(GRAPH_ROUTES.latestScan);
    if (scan !== null) return false;
    const started = await api_call(GRAPH_ROUTES.startScan);
    cache.setQueryData(QUERY_KEYS.scan, started);
    return true;
  } catch {
    return false;
  }
}

/** Watch settings; shared by the title bar's pill and the Watch screen. */
export function use_watch_settings(options: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: QUERY_KEYS.watchSettings,
    queryFn: () => api_call(FEATURE_ROUTES.watchSettings),
    enabled: options.enabled ?? true,
  });
}

/** The relay connections ({peers, limit}); shared by the title bar's pill and the Relay screen. */
export function use_relay_peers(options: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: QUERY_KEYS.relayPeers,
    queryFn: () => api_call(FEATURE_ROUTES.relayPeers),
    enabled: options.enabled ?? true,
  });
}

/** The program's version; it never changes while the page lives. */
export function use_app_info() {
  return useQuery({ queryKey: ["appInfo"], queryFn: commands.appInfo, staleTime: Infinity });
}

/**
 * The graph with its model for a lens. The model is computed off the page's thread
 * (large graphs take long to score), again only when the data or the lens changes;
 * until it arrives `model` is null and `modelPending` is true.
 */
export function use_graph_model(lens: LensName = "persistent", options: { enabled?: boolean } = {}) {
  const graph = use_graph(options);
  const [built, set_built] = useState<{ data: unknown; lens: LensName; model: GraphModel | null } | null>(null);
  useEffect(() => {
    const data = graph.data;
    if (!data) return;
    let current = true;
    build_graph_model_async(data, lens).then(
      (model) => current && set_built({ data, lens, model }),
      () => current && set_built({ data, lens, model: null }),
    );
    return () => {
      current = false;
    };
  }, [graph.data, lens]);
  const fresh = built !== null && built.data === graph.data && built.lens === lens;
  return { ...graph, model: fresh ? built.model : null, modelPending: Boolean(graph.data) && !fresh };
}
