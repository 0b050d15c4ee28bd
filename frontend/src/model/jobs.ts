import type { GraphRecord } from "../contract/records";
import { model_or_outline, rank_fix_slice, simulate_actions, to_identity_graph } from "./linkability";
import type { ExposurePath, GraphModel, LensName, RankedFix, ScoreBreakdown, WhatIfAction } from "./types";

/** Work on a graph that may run off the page's thread; every job carries its own record. */
export type ModelJob =
  | { readonly kind: "model"; readonly record: GraphRecord; readonly lens: LensName }
  | {
      readonly kind: "rank_slice";
      readonly record: GraphRecord;
      readonly lens: LensName;
      readonly start: number;
      readonly end: number;
    }
  | {
      readonly kind: "breaking";
      readonly record: GraphRecord;
      readonly lens: LensName;
      readonly fixes: readonly Pick<RankedFix, "id" | "title" | "delta" | "actions">[];
    }
  | {
      readonly kind: "simulate";
      readonly record: GraphRecord;
      readonly lens: LensName;
      readonly actions: readonly WhatIfAction[];
    };

/** How many records a model worker keeps; the page tracks which, in the same first-in first-out order. */
export const HELD_RECORDS = 2;

/** A job as it travels to a worker: its record goes beside it. */
export type WireJob = ModelJob extends infer J ? (J extends ModelJob ? Omit<J, "record"> : never) : never;

export interface ModelRequest {
  readonly id: number;
  readonly job: WireJob;
  /**
   * The job's record by its number on this page, with the record itself (as JSON text) only when
   * the worker does not hold it yet: a worker keeps the last `HELD_RECORDS` it was sent, so ticking
   * fixes in the simulator does not copy the whole graph to a worker every time. As text, a record
   * is written once on the page's thread and the worker reads it; copying the objects themselves
   * took the page's thread several times as long for every worker it went to.
   */
  readonly record: { readonly ref: number; readonly text: string | null };
}

export type ModelResponse =
  { readonly id: number; readonly result: unknown } | { readonly id: number; readonly error: string };

/**
 * A model worker's side of the conversation: answers each request, keeping the records it was
 * sent (the last `HELD_RECORDS`, oldest dropped first, as the page expects).
 */
export function model_worker_answerer(): (request: ModelRequest) => ModelResponse {
  const held = new Map<number, GraphRecord>();
  const record_of = ({ ref, text }: ModelRequest["record"]): GraphRecord => {
    if (text !== null) {
      const data = JSON.parse(text) as GraphRecord;
      held.set(ref, data);
      if (held.size > HELD_RECORDS) held.delete(held.keys().next().value as number);
      return data;
    }
    const known = held.get(ref);
    if (!known) throw new Error(`record ${ref} is not held`);
    return known;
  };
  return (request) => {
    try {
      const record = record_of(request.record);
      return { id: request.id, result: perform_model_job({ ...request.job, record } as ModelJob) };
    } catch (error) {
      return { id: request.id, error: error instanceof Error ? error.message : String(error) };
    }
  };
}

/**
 * What a model job adds to the graph the page already has: the breakdown and the ranked fixes (the
 * graph itself is not sent back), or only the outline when ranking must score every fix in full
 * (then done in slices).
 */
export type ModelReply =
  | { readonly ranked: Pick<GraphModel, "breakdown" | "fixes"> }
  | { readonly outline: { readonly breakdown: ScoreBreakdown; readonly fixCount: number } };

export interface SimulationSummary {
  readonly after: ScoreBreakdown;
  readonly brokenPaths: readonly ExposurePath[];
  readonly weakenedCount: number;
  readonly changedEdgeIds: readonly string[];
}

export interface BreakingEntry {
  readonly pathKey: string;
  readonly fixes: { id: string; title: string; delta: number }[];
}

/** A path's identity: its id and the items it walks (two walks of one edge list share an id). */
export function path_key(path: Pick<ExposurePath, "id" | "nodeIds">): string {
  return `${path.id}|${path.nodeIds.join(".")}`;
}

export type JobResult<J extends ModelJob> = J extends { kind: "model" }
  ? ModelReply
  : J extends { kind: "rank_slice" }
    ? RankedFix[]
    : J extends { kind: "breaking" }
      ? BreakingEntry[]
      : SimulationSummary;

/** Does one job; the same code runs in the workers and, where none can run, on the page. */
export function perform_model_job(job: ModelJob): unknown {
  switch (job.kind) {
    case "model": {
      const reply = model_or_outline(job.record, job.lens);
      if ("outline" in reply) return reply satisfies ModelReply;
      return { ranked: { breakdown: reply.model.breakdown, fixes: reply.model.fixes } } satisfies ModelReply;
    }
    case "rank_slice":
      return rank_fix_slice(to_identity_graph(job.record), job.lens, job.start, job.end);
    case "breaking": {
      const identity = to_identity_graph(job.record);
      const by_path = new Map<string, BreakingEntry["fixes"]>();
      for (const fix of job.fixes) {
        const seen = new Set<string>();
        for (const path of simulate_actions(identity, fix.actions, job.lens).brokenPaths) {
          const key = path_key(path);
          if (seen.has(key)) continue;
          seen.add(key);
          const list = by_path.get(key) ?? [];
          list.push({ id: fix.id, title: fix.title, delta: fix.delta });
          by_path.set(key, list);
        }
      }
      return [...by_path].map(([pathKey, fixes]) => ({ pathKey, fixes }));
    }
    case "simulate": {
      const result = simulate_actions(to_identity_graph(job.record), job.actions, job.lens);
      return {
        after: result.after,
        brokenPaths: result.brokenPaths,
        weakenedCount: result.weakenedPaths.length,
        changedEdgeIds: result.changedEdgeIds,
      } satisfies SimulationSummary;
    }
  }
}
