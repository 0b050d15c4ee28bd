import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { GRAPH_ROUTES } from "../contract/routes";
import type { GraphRecord } from "../contract/records";
import type { GraphModel, LensName } from "../model/types";
import { api_call } from "./api";
import { commands } from "./commands";
import { forget_failed_model, graph_model_for, ready_graph_model } from "./graph_model";
import { account_queries, app_queries, graph_queries, status_queries } from "./queries";
import { PressEnded, take_press, type Press } from "./press";
import { QUERY_KEYS } from "./query_keys";
import { serialised_settings } from "./serial";
import type { Notifications, Settings } from "./types";
import { usePress } from "./use_press";

export { useAppInfo, useAuthStatus, useSettings } from "./app_hooks";

/**
 * A change to this PC's settings: the fields given, and of the notification switches only the ones
 * given, each laid over what was saved last when the save starts.
 */
export type SettingsChange = Partial<Omit<Settings, "notifications">> & { notifications?: Partial<Notifications> };

function changed_settings(current: Settings, change: SettingsChange): Settings {
  const given = <T extends object>(fields: T) =>
    Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined)) as Partial<T>;
  const { notifications, ...fields } = change;
  return {
    ...current,
    ...given(fields),
    notifications: { ...current.notifications, ...given(notifications ?? {}) },
  };
}

/**
 * Saves some settings: the cached record with the given fields laid over it; a record that is not
 * cached, or was marked old (clearing this PC drops it), is read again first, so an old record is
 * never sent back. Saves run one after another and each starts from what the one before saved, so
 * two quick toggles both stick.
 *
 * The settings are this PC's, not the account's. A save is sent only in the session it was asked
 * in (a clear of this PC ahead of it in the chain ends that session, and then nothing is sent), but
 * once sent, what the native side saved is cached whatever the session has become meanwhile: the
 * switches show it and the next save starts from it, never from a value older than the last saved.
 */
export function useUpdateSettings() {
  const client = useQueryClient();
  return usePress<SettingsChange, Settings>({
    run: (press, change) =>
      serialised_settings(client, async () => {
        // A save goes on when the screen moves on: only its session decides whether it is sent.
        const machine = press.session;
        const current = await machine.step(() => client.fetchQuery(app_queries.settings()));
        if (!machine.current()) throw new PressEnded();
        const saved = await commands.settingsUpdate(changed_settings(current, change));
        client.setQueryData(app_queries.settings().queryKey, saved);
        return saved;
      }),
  });
}

export function useGraph(options: { enabled?: boolean } = {}) {
  return useQuery({ ...graph_queries.graph(), enabled: options.enabled ?? true });
}

export function useProviders() {
  return useQuery(account_queries.providers());
}

export function useAccounts(options: { refetchInterval?: number | false } = {}) {
  return useQuery({ ...account_queries.accounts(), refetchInterval: options.refetchInterval ?? false });
}

export function useActions() {
  return useQuery(graph_queries.actions());
}

export function useLatestScan() {
  const client = useQueryClient();
  return useQuery(graph_queries.latest_scan(client));
}

/**
 * Starts the account's first scan when none exists yet. True when it started one; false when a
 * scan already exists, anything failed or the press ended meanwhile (then nothing is started for
 * the next account, and nothing is cached). `press` is the caller's, when it was made earlier.
 */
export async function start_first_scan(
  cache: ReturnType<typeof useQueryClient>,
  press: Press = take_press(cache),
): Promise<boolean> {
  try {
    const { scan } = await press.step(() => api_call(GRAPH_ROUTES.latestScan));
    if (scan !== null) return false;
    const started = await press.step(() => api_call(GRAPH_ROUTES.startScan));
    return press.apply(() => cache.setQueryData(QUERY_KEYS.scan, started));
  } catch {
    return false;
  }
}

/** Watch settings; shared by the title bar's pill and the Watch screen. */
export function useWatchSettings(options: { enabled?: boolean } = {}) {
  return useQuery({ ...status_queries.watch_settings(), enabled: options.enabled ?? true });
}

/** The relay connections ({peers, limit}); shared by the title bar's pill and the Relay screen. */
export function useRelayPeers(options: { enabled?: boolean } = {}) {
  return useQuery({ ...status_queries.relay_peers(), enabled: options.enabled ?? true });
}

/** What `useModelOf` hands out. */
export interface ModelOf {
  /** The model of the given record and lens; while that one is built, the last one shown (see `modelStale`). */
  model: GraphModel | null;
  /** The record and the lens `model` was made for. */
  modelRecord: GraphRecord | null;
  modelLens: LensName | null;
  /** The model of the given record and lens is being built. */
  modelPending: boolean;
  /** `model` belongs to an earlier record or lens and stays shown, marked as updating, until the new one is ready. */
  modelStale: boolean;
  /** The error of a model that could not be built. */
  modelError: unknown;
  /** Builds again the model that could not be built (nothing when none failed). */
  retryModel: () => void;
}

/**
 * The model of a graph record under a lens, built off the page's thread and shared by every
 * component asking for the same record and lens. While a new record or lens is being built, the
 * last model stays (`modelStale`), so a screen keeps what the user is looking at instead of going
 * back to a skeleton; `model` is null only before the first one is ready or with no record.
 */
export function useModelOf(record: GraphRecord | undefined, lens: LensName): ModelOf {
  const [built, set_built] = useState<{
    record: GraphRecord;
    lens: LensName;
    model: GraphModel | null;
    failed: unknown;
  } | null>(null);
  const [last, set_last] = useState<{ model: GraphModel; record: GraphRecord; lens: LensName } | null>(null);
  // Moves on with each "Try again", so the build runs once more for the same record and lens.
  const [attempt, set_attempt] = useState(0);
  useEffect(() => {
    // Taken up even when it is ready by now: a model asked for ahead of the screen can finish after
    // this render and before this effect, and the render that saw it missing must be followed by one.
    if (!record) return;
    let current = true;
    graph_model_for(record, lens).then(
      (model) => current && set_built({ record, lens, model, failed: null }),
      (failed: unknown) =>
        current && set_built({ record, lens, model: null, failed: failed ?? new Error("model failed") }),
    );
    return () => {
      current = false;
    };
  }, [record, lens, attempt]);
  const done = record !== undefined && built !== null && built.record === record && built.lens === lens ? built : null;
  const retryModel = useCallback(() => {
    if (!record || done === null || done.model !== null) return;
    forget_failed_model(record, lens);
    set_built(null);
    set_attempt((n) => n + 1);
  }, [record, lens, done]);
  if (!record) {
    return {
      model: null,
      modelRecord: null,
      modelLens: null,
      modelPending: false,
      modelStale: false,
      modelError: null,
      retryModel,
    };
  }
  const fresh = ready_graph_model(record, lens) ?? done?.model ?? null;
  if (fresh) {
    // Remembered for the next change of record or lens (a state update during render, as React allows).
    if (last?.model !== fresh) set_last({ model: fresh, record, lens });
    return {
      model: fresh,
      modelRecord: record,
      modelLens: lens,
      modelPending: false,
      modelStale: false,
      modelError: null,
      retryModel,
    };
  }
  return {
    model: last?.model ?? null,
    modelRecord: last?.record ?? null,
    modelLens: last?.lens ?? null,
    modelPending: done === null,
    modelStale: done === null && last !== null,
    modelError: done?.failed ?? null,
    retryModel,
  };
}

/**
 * The graph with its model for a lens. The model is computed off the page's thread (large graphs
 * take long to score), once per graph data and lens for the whole page; until it arrives
 * `modelPending` is true and `model` is the last model shown (null before the first).
 */
export function useGraphModel(lens: LensName = "persistent", options: { enabled?: boolean } = {}) {
  const graph = useGraph(options);
  const built = useModelOf(graph.data, lens);
  return { ...graph, ...built };
}
