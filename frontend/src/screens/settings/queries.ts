import { queryOptions } from "@tanstack/react-query";
import { AUTH_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { invoke_command } from "../../data/command";
import { QUERY_KEYS } from "../../data/query_keys";

export const settings_queries = {
  two_factor: () =>
    queryOptions({ queryKey: QUERY_KEYS.twoFactor, queryFn: () => api_call(AUTH_ROUTES.twoFactorStatus) }),
  sessions: () =>
    queryOptions({
      queryKey: QUERY_KEYS.sessions,
      queryFn: async () => (await api_call(AUTH_ROUTES.listSessions)).sessions,
    }),
  activity: () =>
    queryOptions({
      queryKey: QUERY_KEYS.securityActivity,
      queryFn: async () => (await api_call(AUTH_ROUTES.securityEvents)).events,
    }),
  autostart: () =>
    queryOptions({
      queryKey: ["autostart"] as const,
      queryFn: async () => (await invoke_command<boolean>("plugin:autostart|is_enabled")) === true,
      staleTime: Infinity,
    }),
};
