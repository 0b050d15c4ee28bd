import { queryOptions } from "@tanstack/react-query";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { commands } from "../../data/commands";
import { QUERY_KEYS } from "../../data/query_keys";

/** The relay server is read again this often while the screen is shown. */
export const SERVER_POLL_MS = 30_000;

export const relay_queries = {
  servers: () =>
    queryOptions({
      queryKey: QUERY_KEYS.relayServers,
      queryFn: async () => (await api_call(FEATURE_ROUTES.relayServers)).servers,
      refetchInterval: SERVER_POLL_MS,
    }),
  profiles: () =>
    queryOptions({ queryKey: QUERY_KEYS.routeProfiles, queryFn: () => api_call(FEATURE_ROUTES.routeProfiles) }),
  wireguard: () =>
    queryOptions({ queryKey: ["wireguard"] as const, queryFn: commands.relayWireguardInstalled, staleTime: Infinity }),
};
