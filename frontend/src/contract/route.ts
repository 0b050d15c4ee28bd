import type { z } from "zod";
import type { ErrorCode } from "./errors";

export type HttpMethod = "GET" | "POST" | "PATCH" | "PUT" | "DELETE";
export type AuthKind = "none" | "access" | "refresh" | "browser";
export type RateLimitClass = "default.anonymous" | "default.authenticated" | "auth.login" | "auth.sensitive";
export type SuccessStatus = 200 | 201 | 202 | 204;

/** What a route definition is written as. */
export interface RouteInput {
  /** Dotted lower-case id, unique in the route list. */
  id: string;
  method: HttpMethod;
  /** Path below the API base URL; a ":name" segment is a path parameter. */
  path: string;
  auth: AuthKind;
  rateLimit: RateLimitClass;
  successStatus: SuccessStatus;
  /** False for the routes that only the native side (or no client) calls by id. Defaults to true. */
  uiCallable?: boolean;
  params?: z.ZodType;
  query?: z.ZodType;
  body?: z.ZodType;
  response?: z.ZodType;
  errors: readonly ErrorCode[];
}

/** A checked route: frozen, and always saying whether the page may call it. */
export type Route<D extends RouteInput = RouteInput> = Readonly<Omit<D, "uiCallable"> & { uiCallable: boolean }>;

/** The record a route's reply is read with, or `void` when it has none. */
export type RouteReply<R extends RouteInput> = R["response"] extends z.ZodType ? z.output<R["response"]> : void;
export type RouteBody<R extends RouteInput> = R["body"] extends z.ZodType ? z.input<R["body"]> : undefined;
export type RouteQuery<R extends RouteInput> = R["query"] extends z.ZodType ? z.input<R["query"]> : undefined;
export type RouteParams<R extends RouteInput> = R["params"] extends z.ZodType ? z.input<R["params"]> : undefined;

/** A path segment ":name" whose name is a letter followed by letters and digits. */
const PARAM_SEGMENT = /^:[A-Za-z][A-Za-z0-9]*$/;

/** The names of the path parameters of a path template, in order. */
export function path_parameters(path: string): string[] {
  return path
    .split("/")
    .filter((segment) => PARAM_SEGMENT.test(segment))
    .map((segment) => segment.slice(1));
}

/** Checks one route definition and returns it frozen. */
export function define_route<const D extends RouteInput>(definition: D): Route<D> {
  if (path_parameters(definition.path).length > 0 && definition.params === undefined) {
    throw new Error(`Route ${definition.id} has path parameters but no params schema`);
  }
  if (definition.successStatus === 204 && definition.response !== undefined) {
    throw new Error(`Route ${definition.id} returns 204 and must not declare a response schema`);
  }
  const route = {
    ...definition,
    uiCallable: definition.uiCallable ?? true,
    errors: Object.freeze([...definition.errors]),
  };
  return Object.freeze(route) as unknown as Route<D>;
}

export type RouteGroup = Readonly<Record<string, Route>>;

/**
 * Joins route groups into one list: groups in the order given, and within a
 * group the order of its names. Ids must be unique, and so must the pairs of
 * method and path.
 */
export function build_route_list(...groups: RouteGroup[]): readonly Route[] {
  const ids = new Set<string>();
  const keys = new Set<string>();
  const list: Route[] = [];
  for (const group of groups) {
    for (const name of Object.keys(group)) {
      const route = group[name]!;
      const key = `${route.method} ${route.path}`;
      if (ids.has(route.id)) throw new Error(`Duplicate route id ${route.id}`);
      if (keys.has(key)) throw new Error(`Duplicate route ${key}`);
      ids.add(route.id);
      keys.add(key);
      list.push(route);
    }
  }
  return Object.freeze(list);
}
