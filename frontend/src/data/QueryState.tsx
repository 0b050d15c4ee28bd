import type { ReactNode } from "react";
import { InlineError, Skeleton } from "../ui/atoms";
import { error_message } from "./messages";

/** The parts of a query result that decide what a screen shows. */
export interface QueryLike<T> {
  data: T | undefined;
  error: unknown;
  isPending: boolean;
  isError: boolean;
}

/**
 * The one way screens show a query's three states: a full-width `Skeleton` while it loads, an
 * `InlineError` with the message table's text when it failed, the empty state when the data is
 * there but holds nothing, else the content made from the data.
 */
export function QueryState<T>({
  query,
  skeleton_height = 320,
  empty,
  children,
}: {
  query: QueryLike<T>;
  skeleton_height?: number;
  empty?: { when: (data: T) => boolean; show: ReactNode };
  children: (data: T) => ReactNode;
}) {
  if (query.isError && query.data === undefined) return <InlineError>{error_message(query.error)}</InlineError>;
  if (query.data === undefined) return <Skeleton width="100%" height={skeleton_height} />;
  if (empty?.when(query.data)) return <>{empty.show}</>;
  return <>{children(query.data)}</>;
}
