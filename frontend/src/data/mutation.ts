import { useMutation, useQueryClient, type QueryClient, type QueryKey } from "@tanstack/react-query";
import type { Route, RouteReply } from "../contract/route";
import { api_call, type ApiCallOptions } from "./api";
import { serialised } from "./serial";

export interface ApiMutationSpec<R extends Route, V> {
  /** The contract route the change is sent to. */
  route: R;
  /** What the screen passes, turned into the call's params, query and body. */
  request: (variables: V) => ApiCallOptions<R>;
  /** Keys fetched again after a success (a key's first part covers the keys below it). */
  invalidates?: readonly QueryKey[];
  /**
   * The record the change is about ("node:<id>", "settings"). Changes to one record run one after
   * another, so two quick changes to it are never lost; changes without a record run at once.
   */
  record?: (variables: V) => string;
  /** Runs after a success inside the record's turn, before the next change to the record starts. */
  apply?: (client: QueryClient, reply: RouteReply<R>, variables: V) => void;
}

/**
 * The one way screens change server data: the route, what it invalidates and the per-record order
 * in one place. The mutation stays pending until the invalidated data has been fetched again, so a
 * button's loading state ends when the screen already shows the change.
 */
export function useApiMutation<R extends Route, V = void>(spec: ApiMutationSpec<R, V>) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (variables: V) => {
      const send = async () => {
        const reply = await api_call(spec.route, spec.request(variables));
        spec.apply?.(client, reply, variables);
        return reply;
      };
      const record = spec.record?.(variables);
      return record === undefined ? send() : serialised(record, send);
    },
    onSuccess: async () => {
      await Promise.all((spec.invalidates ?? []).map((queryKey) => client.invalidateQueries({ queryKey })));
    },
  });
}
