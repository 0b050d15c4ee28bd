import { queryOptions } from "@tanstack/react-query";
import { commands } from "./commands";
import { QUERY_KEYS } from "./query_keys";

// The queries about this PC and its session that the first frame needs. They live apart from the
// account's queries, whose replies are checked against the API contract, so the first screen loads
// without the contract and its checker.
export const app_queries = {
  settings: () => queryOptions({ queryKey: QUERY_KEYS.settings, queryFn: commands.settingsGet, staleTime: Infinity }),
  auth: () => queryOptions({ queryKey: QUERY_KEYS.auth, queryFn: commands.authStatus, staleTime: Infinity }),
  info: () => queryOptions({ queryKey: ["appInfo"] as const, queryFn: commands.appInfo, staleTime: Infinity }),
};
