import { queryOptions } from "@tanstack/react-query";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { QUERY_KEYS } from "../../data/query_keys";

/** How many events the feed and the alert poll read. */
export const EVENT_LIMIT = 100;

/** The Watch events ({events, unread}); the feed and the desktop alerts share this one cached query. */
export function watch_events_query() {
  return queryOptions({
    queryKey: QUERY_KEYS.watchEvents,
    queryFn: () => api_call(FEATURE_ROUTES.watchEvents, { query: { limit: EVENT_LIMIT } }),
  });
}
