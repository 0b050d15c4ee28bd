import type { Route, RouteInput, RouteParams, RouteQuery, RouteReply, RouteBody } from "../contract/route";
import { next_task } from "../model/next_task";
import { invoke_command } from "./command";

export interface ApiCallOptions<R extends RouteInput> {
  params?: RouteParams<R>;
  query?: RouteQuery<R>;
  body?: RouteBody<R>;
  /**
   * Sees the reply before its record checks it, for work that can start early and is dropped when
   * the check fails. The reply is untrusted here: anything read from it must be checked first.
   */
  on_reply?: (reply: unknown) => void;
}

/**
 * Calls a vendor-API route through the native side and returns the reply checked and cleaned by
 * the route's reply record. A route without one returns nothing, whatever the native side sent.
 * A reply that breaks its record fails with the record's validation error (never retried).
 */
export async function api_call<R extends Route>(route: R, options: ApiCallOptions<R> = {}): Promise<RouteReply<R>> {
  const reply = await invoke_command("api_request", {
    route: route.id,
    params: options.params ?? null,
    query: options.query ?? null,
    body: options.body ?? null,
  });
  if (route.response === undefined) return undefined as RouteReply<R>;
  if (options.on_reply) {
    // Taking in a large reply, the early work and the check are each a task of their own.
    await next_task();
    try {
      options.on_reply(reply);
    } catch {
      // Early work is optional; the reply is still checked and returned.
    }
    await next_task();
  }
  return route.response.parse(reply) as RouteReply<R>;
}
