import type { QueryClient } from "@tanstack/react-query";
import { session_number } from "./query_client";

/**
 * Runs changes to one record one after another. Two quick changes to the same record (two settings
 * toggles, two edits of one node) would otherwise both start from the same old record and the
 * second answer would undo the first; chained by the record's key, the second starts only after the
 * first has finished and sees what it saved. Changes to different records still run side by side.
 */
const chains = new WeakMap<QueryClient, Map<string, Promise<unknown>>>();

function chained<T>(client: QueryClient, key: string, work: () => Promise<T>): Promise<T> {
  const queue = chains.get(client) ?? new Map<string, Promise<unknown>>();
  chains.set(client, queue);
  const before = queue.get(key) ?? Promise.resolve();
  const run = before.then(work, work);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  queue.set(key, tail);
  void tail.then(() => {
    if (queue.get(key) === tail) queue.delete(key);
  });
  return run;
}

/**
 * A change to one of the signed-in account's records. Its chain belongs to the session the change
 * was asked in: a new session starts with no chain, so a change of an ended session still waiting
 * for its answer (up to the native side's time limit) holds back nothing of the next one.
 */
export function serialised<T>(client: QueryClient, record: string, work: () => Promise<T>): Promise<T> {
  return chained(client, `session ${session_number(client)}: ${record}`, work);
}

/**
 * A change to this PC's settings, or clearing them. They belong to the PC, not to a session, so
 * their one chain outlives sessions: a change asked while this PC is being cleared starts only
 * once the clear has ended and the settings have been read again.
 */
export function serialised_settings<T>(client: QueryClient, work: () => Promise<T>): Promise<T> {
  return chained(client, "this PC: settings", work);
}
