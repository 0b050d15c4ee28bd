import { useMutation, useQueryClient, type QueryClient, type QueryKey } from "@tanstack/react-query";
import type { Route, RouteReply } from "../contract/route";
import { api_call, type ApiCallOptions } from "./api";
import { CommandError } from "./command";
import { session_check } from "./query_client";
import { serialised } from "./serial";

export interface ApiMutationSpec<R extends Route, V> {
  /** The contract route the change is sent to. */
  route: R;
  /** What the screen passes, turned into the call's params, query and body. */
  request: (variables: V) => ApiCallOptions<R>;
  /** Keys fetched again after a success (a key's first part covers the keys below it). */
  invalidates?: readonly QueryKey[];
  /**
   * The record the change is about ("node:<id>", "lock"). Changes to one record in one session run
   * one after another, so two quick changes to it are never lost; changes without a record run at
   * once.
   */
  record?: (variables: V) => string;
  /**
   * Runs after a success inside the record's turn, before the next change to the record starts;
   * never for an answer that arrives after the session it was sent in has ended.
   */
  apply?: (client: QueryClient, reply: RouteReply<R>, variables: V) => void;
}

/**
 * The one way screens change server data: the route, what it invalidates and the per-record order
 * in one place. The mutation stays pending until the invalidated data has been fetched again, so a
 * button's loading state ends when the screen already shows the change. A change belongs to the
 * session it was asked in: once that session has ended, a change still waiting for its record's
 * turn is not sent, and an answer still under way changes nothing in the cache.
 */
export function useApiMutation<R extends Route, V = void>(spec: ApiMutationSpec<R, V>) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: async (variables: V) => {
      const current = session_check(client);
      const send = async () => {
        if (!current()) throw new CommandError({ code: "UNAUTHENTICATED", retryable: false });
        const reply = await api_call(spec.route, spec.request(variables));
        if (current()) spec.apply?.(client, reply, variables);
        return reply;
      };
      const record = spec.record?.(variables);
      const reply = await (record === undefined ? send() : serialised(client, record, send));
      if (current()) {
        await Promise.all((spec.invalidates ?? []).map((queryKey) => client.invalidateQueries({ queryKey })));
      }
      return reply;
    },
  });
}
