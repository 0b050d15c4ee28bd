import { useQueryClient, type QueryClient, type QueryKey } from "@tanstack/react-query";
import type { Route, RouteReply } from "../contract/route";
import { api_call, type ApiCallOptions } from "./api";
import { PressEnded } from "./press";
import { serialised } from "./serial";
import { usePress, type PressKey } from "./use_press";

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
 * in one place, run as a press (`usePress`). The mutation stays pending until the invalidated data
 * has been fetched again, so a button's loading state ends when the screen already shows the
 * change. A change belongs to the session it was asked in: once that session has ended, a change
 * still waiting for its record's turn is not sent, and an answer still under way changes nothing
 * in the cache. The screen's side of it (busy, error, its success callbacks) belongs to the press:
 * `key` names what the press is about (the node shown), and a new key leaves the change to the
 * account but shows nothing more of it.
 */
export function useApiMutation<R extends Route, V = void>(spec: ApiMutationSpec<R, V> & { key?: PressKey }) {
  const client = useQueryClient();
  return usePress<V, RouteReply<R>>({
    key: spec.key,
    run: async (press, variables) => {
      const account = press.session;
      const send = async () => {
        const reply = await account.step(() => api_call(spec.route, spec.request(variables)));
        if (!account.apply(() => spec.apply?.(client, reply, variables))) throw new PressEnded();
        return reply;
      };
      const record = spec.record?.(variables);
      const reply = await (record === undefined ? send() : serialised(client, record, send));
      await account.step(() =>
        Promise.all((spec.invalidates ?? []).map((queryKey) => client.invalidateQueries({ queryKey }))),
      );
      return reply;
    },
  });
}
