import { useQuery } from "@tanstack/react-query";
import { app_queries } from "./app_queries";

// The hooks of the first frame (the session and the settings), apart from the account's hooks.

export function useSettings() {
  return useQuery(app_queries.settings());
}

export function useAuthStatus() {
  return useQuery(app_queries.auth());
}

/** The program's version; it never changes while the page lives. */
export function useAppInfo() {
  return useQuery(app_queries.info());
}
