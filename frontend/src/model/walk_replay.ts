import { MAX_PATHS_PER_KEY, NOISY_OR_TOP } from "./constants";
import type { WalkLog } from "./walk_log";

/**
 * Scores changes that only make edges vanish against one search whose visit
 * budget ran out, without searching again.
 *
 * With some edges gone, the search makes the same visits in the same order
 * except those on the gone edges and everything below them (a visit's
 * descendants are the next visits up to its end, so each gone visit hides one
 * range of the log). The budget then runs out later: at the visit whose place
 * among the remaining ones equals the budget. The changed search's paths are
 * the logged ones found before that visit outside the hidden ranges, and the
 * log is walked further when the changed search would look past its end.
 */

/** What one change does to the path list, per cap key, and to the list's top paths. */
export interface ReplayOutcome {
  /** Per cap key whose list changed: the strengths of its strongest three paths, strongest first. */
  readonly values: Map<number, number[]>;
  /** How many listed paths of the base search are no longer listed. */
  readonly pathsBroken: number;
}

export class WalkReplay {
  private readonly log: WalkLog;
  private readonly budget: number;
  private readonly maxVisits: number;
  /** Visits per edge number: those of edge k are byEdge[edgeStart[k] .. edgeStart[k + 1] - 1], in order. */
  private edgeStart = new Int32Array(0);
  private byEdge = new Int32Array(0);
  /** Recorded paths per cap key in the path list's order. */
  private keyLists: Int32Array[] = [];
  private keys: number[] = [];
  /** Per cap key: how many of its paths the base list shows. */
  private readonly baseShown = new Map<number, number>();
  private indexedCount = -1;

  constructor(log: WalkLog, budget: number, maxVisits: number) {
    this.log = log;
    this.budget = budget;
    this.maxVisits = maxVisits;
    this.index();
    for (const key of this.keys) {
      let shown = 0;
      for (const r of this.keyLists[key]!) {
        if (log.recVisit[r]! < budget) shown++;
        if (shown === MAX_PATHS_PER_KEY) break;
      }
      this.baseShown.set(key, shown);
    }
  }

  private index(): void {
    const log = this.log;
    if (this.indexedCount === log.count) return;
    this.indexedCount = log.count;
    const edges = log.graph.edgeCount;
    const count = log.count;
    const edgeStart = new Int32Array(edges + 1);
    for (let v = 0; v < count; v++) edgeStart[log.visitEdge[v]! + 1]!++;
    for (let k = 0; k < edges; k++) edgeStart[k + 1]! += edgeStart[k]!;
    const fill = edgeStart.slice(0, edges);
    const byEdge = new Int32Array(count);
    for (let v = 0; v < count; v++) byEdge[fill[log.visitEdge[v]!]!++] = v;
    this.edgeStart = edgeStart;
    this.byEdge = byEdge;

    const buckets = new Map<number, number[]>();
    for (let r = 0; r < log.recorded; r++) {
      const key = log.recKey[r]!;
      const list = buckets.get(key);
      if (list) list.push(r);
      else buckets.set(key, [r]);
    }
    this.keys = [...buckets.keys()].sort((x, y) => x - y);
    this.keyLists = [];
    for (const [key, list] of buckets) {
      list.sort((x, y) => log.compare(x, y));
      this.keyLists[key] = Int32Array.from(list);
    }
  }

  /**
   * The outcome of making the given edges (by edge number) vanish, where
   * `goneNode` tells the nodes that vanish with them (their zero-length paths
   * go too). Null when it cannot be worked out here: the changed search would
   * look further than the log may grow, or a path of the base list drops out
   * only because stronger ones came in while another walk of its one edge
   * (which shares its id) might still be listed.
   */
  outcome(edgeNumbers: readonly number[], goneNode: (node: number) => boolean): ReplayOutcome | null {
    const log = this.log;
    const budget = this.budget;
    let starts: Int32Array;
    let rangeStart: number[];
    let rangeEnd: number[];
    let cut: number;
    for (;;) {
      this.index();
      let total = 0;
      for (const k of edgeNumbers) total += this.edgeStart[k + 1]! - this.edgeStart[k]!;
      starts = new Int32Array(total);
      let at = 0;
      for (const k of edgeNumbers) {
        starts.set(this.byEdge.subarray(this.edgeStart[k]!, this.edgeStart[k + 1]!), at);
        at += this.edgeStart[k + 1]! - this.edgeStart[k]!;
      }
      starts.sort();
      rangeStart = [];
      rangeEnd = [];
      let hidden = 0;
      let coveredTo = -1;
      for (const start of starts) {
        if (start < coveredTo) continue;
        if (start - hidden > budget) break;
        const end = log.endOf(start);
        rangeStart.push(start);
        rangeEnd.push(end);
        hidden += end - start;
        coveredTo = end;
      }
      cut = budget + hidden;
      if (cut < log.count) break;
      if (log.complete) {
        cut = Infinity;
        break;
      }
      if (log.count >= this.maxVisits) return null;
      log.extend(Math.min(this.maxVisits, Math.max(log.count * 2, cut + 1)));
    }

    const hiddenVisit = (visit: number): boolean => {
      let lo = 0;
      let hi = rangeStart.length - 1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (rangeStart[mid]! <= visit) lo = mid + 1;
        else hi = mid - 1;
      }
      return hi >= 0 && visit < rangeEnd[hi]!;
    };

    const values = new Map<number, number[]>();
    let pathsBroken = 0;
    const { recVisit, recStrength, recStart, recLength } = log;
    for (const key of this.keys) {
      const list = this.keyLists[key]!;
      const shown = this.baseShown.get(key) ?? 0;
      let baseSeen = 0;
      let alive = 0;
      let changed = false;
      const top: number[] = [];
      for (let i = 0; i < list.length; i++) {
        if (baseSeen >= shown && alive >= NOISY_OR_TOP) break;
        const r = list[i]!;
        const visit = recVisit[r]!;
        const inBase = visit < budget;
        const kept = inBase && baseSeen < shown;
        if (inBase) baseSeen++;
        const lives = visit < 0 ? !goneNode(recStart[r]!) : visit < cut && !hiddenVisit(visit);
        if (lives !== inBase) changed = true;
        const listed = lives && alive < MAX_PATHS_PER_KEY;
        if (lives) {
          alive++;
          if (top.length < NOISY_OR_TOP) top.push(recStrength[r]!);
        }
        if (kept && !listed) {
          if (lives && recLength[r] === 2 && !log.isPairKey(key)) return null;
          pathsBroken++;
        }
      }
      if (changed) values.set(key, top);
    }
    return { values, pathsBroken };
  }
}
