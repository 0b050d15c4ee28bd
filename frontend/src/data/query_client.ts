import { MutationCache, QueryCache, QueryClient } from "@tanstack/react-query";
import { CommandError } from "./command";
import { error_code_of } from "./messages";
import { QUERY_KEYS } from "./query_keys";
import type { AuthStatus } from "./types";

export const SIGNED_OUT: AuthStatus = Object.freeze({ signedIn: false, email: null, userId: null }) as AuthStatus;

/** Data older than this is fetched again when a screen that needs it is shown. */
export const DEFAULT_STALE_MS = 30_000;

/** A failed query is retried at most this many times, and only for retryable command errors. */
export const MAX_QUERY_RETRIES = 2;

export function should_retry_query(failures_so_far: number, error: unknown): boolean {
  return failures_so_far < MAX_QUERY_RETRIES && error instanceof CommandError && error.detail.retryable === true;
}

/** 1 s, 2 s, 4 s, ... never more than 30 s. */
export function retry_delay_ms(failures_so_far: number): number {
  return Math.min(1000 * 2 ** failures_so_far, 30_000);
}

/** Queries about this PC rather than the account; they stay cached across a sign-out. */
const MACHINE_KEYS: ReadonlySet<unknown> = new Set([
  QUERY_KEYS.settings[0],
  QUERY_KEYS.leftOnThisPc[0],
  "appInfo",
  "mailPresets",
  "installedBrowsers",
  "wireguard",
]);

/** How many sessions each query cache has seen end; an answer is applied only in the session that asked. */
const ended_sessions = new WeakMap<QueryClient, number>();

/**
 * A check that the session current now is still the current one. Take it when a change or fetch
 * starts and call it before the answer touches the cache: an answer that arrives after the session
 * ended (the user signed out, perhaps someone else signed in) must change nothing.
 */
export function session_check(cache: QueryClient): () => boolean {
  const at = session_number(cache);
  return () => session_number(cache) === at;
}

/** The number of the session current now in this cache; it moves on each time a session ends. */
export function session_number(cache: QueryClient): number {
  return ended_sessions.get(cache) ?? 0;
}

/**
 * For each query cache, the number of the session that began when someone signed in was last
 * signed out: the page has stayed signed out since, however often the end was heard again (each
 * read that finds the session gone ends it once more).
 */
const signed_out_from = new WeakMap<QueryClient, number>();

const signed_in_now = (cache: QueryClient) => cache.getQueryData<AuthStatus>(QUERY_KEYS.auth)?.signedIn === true;

/**
 * A check that nobody has signed in since now: it holds while the session current now does and,
 * once that session has ended, for as long as the page has stayed signed out. Someone signing in,
 * even the same user again, ends it for good.
 */
export function until_sign_in_check(cache: QueryClient): () => boolean {
  const at = session_number(cache);
  return () => {
    const now = session_number(cache);
    return now === at || (signed_out_from.get(cache) === at + 1 && !signed_in_now(cache));
  };
}

/**
 * Ends the session in the page: the auth state becomes signed out and every cached query of the
 * account is dropped, including its second-factor and security-activity entries, so nothing of
 * the previous user can show once someone else signs in. Fetches still in flight are cancelled
 * so they cannot put old data back, and changes still in flight find their session ended
 * (`session_check`) and write nothing. Queries about this PC (settings, version, presets) stay.
 */
export function sign_out_locally(cache: QueryClient): void {
  // Changes still under way belong to the session that ends here: their answers are dropped.
  const ended = session_number(cache) + 1;
  ended_sessions.set(cache, ended);
  if (signed_in_now(cache) || !signed_out_from.has(cache)) signed_out_from.set(cache, ended);
  const is_user_query = (key: readonly unknown[]) =>
    !(key.length === 1 && key[0] === QUERY_KEYS.auth[0]) && !MACHINE_KEYS.has(key[0]);
  void cache.cancelQueries({ predicate: (query) => is_user_query(query.queryKey) });
  cache.removeQueries({ predicate: (query) => is_user_query(query.queryKey) });
  cache.getMutationCache().clear();
  cache.setQueryData<AuthStatus>(QUERY_KEYS.auth, SIGNED_OUT);
}

/**
 * The page's one query cache. Reads and changes run whatever the window says about the network:
 * every command goes to the native side, which answers "NETWORK_UNAVAILABLE" itself when the
 * server can't be reached (and a server on this PC answers anyway). So nothing waits for the
 * window's "online" event, and nothing is read or sent again when it comes; a failure is shown,
 * a read is retried only by the retry rule, a change never.
 */
export function create_query_client(): QueryClient {
  let client: QueryClient | null = null;
  const query_cache = new QueryCache({
    onError: (error) => {
      if (client && error_code_of(error) === "UNAUTHENTICATED") sign_out_locally(client);
    },
  });
  client = new QueryClient({
    queryCache: query_cache,
    mutationCache: new MutationCache(),
    defaultOptions: {
      queries: {
        staleTime: DEFAULT_STALE_MS,
        refetchOnWindowFocus: false,
        retry: should_retry_query,
        retryDelay: retry_delay_ms,
        networkMode: "always",
      },
      mutations: { retry: false, networkMode: "always" },
    },
  });
  return client;
}
