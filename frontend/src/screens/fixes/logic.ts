import type { Action, Scan } from "../../contract/records";
import { simulate_actions } from "../../model/linkability";
import type { Effort, ExposurePath, GraphModel, IdentityGraph, LensName, RankedFix, WhatIfAction } from "../../model/types";
import { time_ms } from "../../ui/time";

export const EFFORT_WORD: Readonly<Record<Effort, string>> = {
  easy: "Quick",
  moderate: "Some effort",
  involved: "Involved",
};

/** The paths screen simulates at most this many fixes per lens or model change. */
export const BREAKING_FIX_LIMIT = 25;

export interface BreakingFix {
  id: string;
  title: string;
  delta: number;
}

/** For each exposure path (by `path_key`), the top fixes that would break it, in rank order. */
export function breaking_fixes(
  identity: IdentityGraph,
  fixes: readonly RankedFix[],
  lens: LensName,
): Map<string, BreakingFix[]> {
  const by_path = new Map<string, BreakingFix[]>();
  for (const fix of fixes.slice(0, BREAKING_FIX_LIMIT)) {
    const simulation = simulate_actions(identity, fix.actions, lens);
    const seen = new Set<string>();
    for (const path of simulation.brokenPaths) {
      const key = path_key(path);
      if (seen.has(key)) continue;
      seen.add(key);
      const list = by_path.get(key) ?? [];
      list.push({ id: fix.id, title: fix.title, delta: fix.delta });
      by_path.set(key, list);
    }
  }
  return by_path;
}

/** The ranked fixes whose ids are selected, in rank order; unknown ids are ignored. */
export function selected_fixes(fixes: readonly RankedFix[], selection: ReadonlySet<string>): RankedFix[] {
  return fixes.filter((fix) => selection.has(fix.id));
}

/** The what-if changes of the selected fixes, one after another. */
export function selection_actions(fixes: readonly RankedFix[]): WhatIfAction[] {
  return fixes.flatMap((fix) => fix.actions);
}

/** A path's identity: its id and the items it walks (two walks of one edge list share an id). */
export function path_key(path: Pick<ExposurePath, "id" | "nodeIds">): string {
  return `${path.id}|${path.nodeIds.join(".")}`;
}

/** The number of different paths in a list; a path broken by two fixes counts once. */
export function distinct_paths(paths: readonly Pick<ExposurePath, "id" | "nodeIds">[]): number {
  return new Set(paths.map(path_key)).size;
}

export function simulate_selection(model: GraphModel, selection: ReadonlySet<string>) {
  return simulate_actions(model.identity, selection_actions(selected_fixes(model.fixes, selection)), "persistent");
}

export type DoneProgress = "waiting" | "confirmed" | "still_found";

export const DONE_PROGRESS: Readonly<Record<DoneProgress, { text: string; tone: "neutral" | "verified" | "attention" }>> = {
  waiting: { text: "Waiting for the next scan", tone: "neutral" },
  confirmed: { text: "Gone in the last scan", tone: "verified" },
  still_found: { text: "Still found in the last scan", tone: "attention" },
};

/**
 * Where a completed fix stands: waiting for a scan that finished after it was marked done, then
 * gone or still found by that scan. Times are compared as instants.
 */
export function done_progress(
  action: Pick<Action, "fixId" | "updatedAt">,
  latest_scan: Pick<Scan, "status" | "finishedAt"> | null | undefined,
  candidate_fix_ids: ReadonlySet<string>,
): DoneProgress {
  const finished = latest_scan?.status === "completed" ? time_ms(latest_scan.finishedAt) : Number.NaN;
  const updated = time_ms(action.updatedAt);
  if (Number.isNaN(finished) || !(finished > updated)) return "waiting";
  return candidate_fix_ids.has(action.fixId) ? "still_found" : "confirmed";
}

export const DONE_LIMIT = 10;

export function start_label(count: number): string {
  return count > 1 ? `Start ${count} fixes` : "Start fix";
}

export function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}
