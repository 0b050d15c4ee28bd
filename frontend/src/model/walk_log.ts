import { MIN_PATH_STRENGTH } from "./constants";

/**
 * The path search as a log of visits, kept in flat typed arrays.
 *
 * The search walks every simple path from each grouped node and each sensitive
 * node, depth first, and pays one unit of its visit budget for every edge it
 * looks at: a "visit". Visits happen in a fixed order, and what a visit
 * records depends only on the path leading to it, never on the budget; the
 * budget only decides how many visits take place. So a search of the graph
 * with some edges gone is this log with the visits on (or below) those edges
 * left out, cut where its budget runs out. The log can be extended on demand
 * to look past the budget, which lets a ranking score many such changes from
 * one walk.
 */

/** What the walk reads of a graph under a lens: the active nodes in id order and their adjacency. */
export interface WalkGraph {
  readonly nodeIds: readonly string[];
  /** Adjacency entries of node i are offsets[i] .. offsets[i + 1] - 1. */
  readonly offsets: Int32Array;
  readonly targets: Int32Array;
  readonly weights: Float64Array;
  /** The edge id of each adjacency entry. */
  readonly edgeIds: readonly string[];
  /** The edge number of each adjacency entry: the two entries of one edge share it. */
  readonly edgeNumbers: Int32Array;
  readonly edgeCount: number;
  /** Per node: its group's number, or -1. */
  readonly groupOf: Int32Array;
  /** Group ids by number, in id order. */
  readonly groupIds: readonly string[];
  /** Per pair of group numbers (a * groups + b): 1 when their owner allows linking them. */
  readonly linkingAllowed: Uint8Array;
  readonly isPublic: Uint8Array;
  readonly isSensitive: Uint8Array;
  readonly maxLength: number;
  /** HOP_DECAY ** k for k = 0 .. maxLength. */
  readonly decay: readonly number[];
}

const NO_END = -1;

function grow_int(array: Int32Array<ArrayBuffer>, size: number): Int32Array<ArrayBuffer> {
  if (array.length >= size) return array;
  const bigger = new Int32Array(size);
  bigger.set(array);
  return bigger;
}

function grow_float(array: Float64Array<ArrayBuffer>, size: number): Float64Array<ArrayBuffer> {
  if (array.length >= size) return array;
  const bigger = new Float64Array(size);
  bigger.set(array);
  return bigger;
}

/**
 * A resumable depth-first walk: first the group walks (from each grouped node
 * to the first grouped node met), then the sensitive walks (from each
 * sensitive node to the first public node met). Each recorded path keeps the
 * visit that found it, its strength, its cap key and its adjacency entries.
 * Zero-length paths of public sensitive nodes cost no visit; they are recorded
 * with visit -1.
 */
export class WalkLog {
  readonly graph: WalkGraph;
  /** Whether the per-visit arrays (edge and end of each visit) are kept. */
  private readonly keepVisits: boolean;

  /** Visits so far. */
  count = 0;
  /** Whether the walk has ended: every visit is in the log. */
  complete = false;
  /** Per visit: the edge number it looked at. */
  visitEdge = new Int32Array(0);
  /** Per visit: one past its last visit below it (NO_END while it is still being walked). */
  visitEnd = new Int32Array(0);

  /** Recorded paths. */
  recorded = 0;
  recVisit = new Int32Array(64);
  recStrength = new Float64Array(64);
  recKey = new Int32Array(64);
  recStart = new Int32Array(64);
  recLength = new Int32Array(64);
  /** Adjacency entries of each recorded path, `maxLength` apart, in walking order. */
  recEntries: Int32Array<ArrayBuffer>;
  private readonly ids: (string | undefined)[] = [];

  // The walk's position.
  private phase = 0;
  private nextStart = 0;
  private depth = -1;
  private readonly onPath: Uint8Array;
  private readonly stackNode: Int32Array;
  private readonly stackPos: Int32Array;
  private readonly stackEnd: Int32Array;
  private readonly stackEntry: Int32Array;
  private readonly stackVisit: Int32Array;
  private readonly stackProduct: Float64Array;

  constructor(graph: WalkGraph, keepVisits: boolean) {
    this.graph = graph;
    this.keepVisits = keepVisits;
    const n = graph.nodeIds.length;
    const levels = graph.maxLength + 2;
    this.onPath = new Uint8Array(n);
    this.stackNode = new Int32Array(levels);
    this.stackPos = new Int32Array(levels);
    this.stackEnd = new Int32Array(levels);
    this.stackEntry = new Int32Array(levels);
    this.stackVisit = new Int32Array(levels);
    this.stackProduct = new Float64Array(levels);
    this.recEntries = new Int32Array(64 * Math.max(1, graph.maxLength));
    for (let t = 0; t < n; t++) {
      if (graph.isSensitive[t] && graph.isPublic[t]) this.record(-1, 1, this.sensitiveKey(t), t, 0);
    }
  }

  /** The number of cap keys: group pairs first (a * groups + b), then one per node. */
  get keyCount(): number {
    const g = this.graph.groupIds.length;
    return g * g + this.graph.nodeIds.length;
  }

  pairKey(a: number, b: number): number {
    return a * this.graph.groupIds.length + b;
  }

  sensitiveKey(node: number): number {
    const g = this.graph.groupIds.length;
    return g * g + node;
  }

  isPairKey(key: number): boolean {
    const g = this.graph.groupIds.length;
    return key < g * g;
  }

  /** One past the last visit below `visit`; the log's length for a visit still being walked. */
  endOf(visit: number): number {
    const end = this.visitEnd[visit]!;
    return end === NO_END ? this.count : end;
  }

  private record(visit: number, strength: number, key: number, start: number, length: number): void {
    const r = this.recorded++;
    if (r >= this.recVisit.length) {
      const size = r * 2;
      this.recVisit = grow_int(this.recVisit, size);
      this.recStrength = grow_float(this.recStrength, size);
      this.recKey = grow_int(this.recKey, size);
      this.recStart = grow_int(this.recStart, size);
      this.recLength = grow_int(this.recLength, size);
      this.recEntries = grow_int(this.recEntries, size * Math.max(1, this.graph.maxLength));
    }
    this.recVisit[r] = visit;
    this.recStrength[r] = strength;
    this.recKey[r] = key;
    this.recStart[r] = start;
    this.recLength[r] = length;
    const base = r * this.graph.maxLength;
    for (let level = 1; level < length; level++) this.recEntries[base + level - 1] = this.stackEntry[level]!;
  }

  /** Walks on until the log holds `limit` visits or the walk has ended. */
  extend(limit: number): void {
    const g = this.graph;
    const { offsets, targets, weights, edgeNumbers, groupOf, isPublic, decay, maxLength } = g;
    const groups = g.groupIds.length;
    const onPath = this.onPath;
    const stackNode = this.stackNode;
    const stackPos = this.stackPos;
    const stackEnd = this.stackEnd;
    const stackEntry = this.stackEntry;
    const stackVisit = this.stackVisit;
    const stackProduct = this.stackProduct;
    const n = g.nodeIds.length;
    // The visit arrays grow as the walk goes (doubling, never past the limit).
    let visitEdge = this.visitEdge;
    let visitEnd = this.visitEnd;
    const keep = this.keepVisits;
    let depth = this.depth;
    let count = this.count;
    while (count < limit) {
      if (depth < 0) {
        // The next start: grouped nodes first, then sensitive ones.
        let s = this.nextStart;
        while (this.phase < 2) {
          const wanted = this.phase === 0 ? groupOf : g.isSensitive;
          while (s < n && (this.phase === 0 ? wanted[s]! < 0 : !wanted[s])) s++;
          if (s < n) break;
          this.phase++;
          s = 0;
        }
        if (this.phase >= 2) {
          this.complete = true;
          break;
        }
        this.nextStart = s + 1;
        depth = 0;
        stackNode[0] = s;
        stackPos[0] = offsets[s]!;
        stackEnd[0] = offsets[s + 1]!;
        stackVisit[0] = -1;
        stackProduct[0] = 1;
        onPath[s] = 1;
        continue;
      }
      if (stackPos[depth] === stackEnd[depth]) {
        onPath[stackNode[depth]!] = 0;
        const opener = stackVisit[depth]!;
        if (keep && opener >= 0) visitEnd[opener] = count;
        depth--;
        continue;
      }
      const e = stackPos[depth]!;
      stackPos[depth] = e + 1;
      const visit = count++;
      if (keep) {
        if (visit >= visitEdge.length) {
          const size = Math.min(limit, Math.max(4096, visitEdge.length * 2));
          visitEdge = this.visitEdge = grow_int(visitEdge, size);
          visitEnd = this.visitEnd = grow_int(visitEnd, size);
        }
        visitEdge[visit] = edgeNumbers[e]!;
        visitEnd[visit] = visit + 1;
      }
      const next = targets[e]!;
      if (onPath[next]) continue;
      const length = depth + 1;
      if (length > maxLength) continue;
      const product = stackProduct[depth]! * weights[e]!;
      const strength = product * decay[length - 1]!;
      if (strength < MIN_PATH_STRENGTH) continue;
      if (this.phase === 0) {
        const group = groupOf[next]!;
        if (group >= 0) {
          const startGroup = groupOf[stackNode[0]!]!;
          if (startGroup < group && !g.linkingAllowed[startGroup * groups + group]) {
            stackEntry[length] = e;
            this.record(visit, strength, startGroup * groups + group, stackNode[0]!, length + 1);
          }
          continue;
        }
      } else if (isPublic[next]) {
        stackEntry[length] = e;
        this.record(visit, strength, groups * groups + stackNode[0]!, stackNode[0]!, length + 1);
        continue;
      }
      depth++;
      stackNode[depth] = next;
      stackPos[depth] = offsets[next]!;
      stackEnd[depth] = offsets[next + 1]!;
      stackEntry[depth] = e;
      stackVisit[depth] = visit;
      stackProduct[depth] = product;
      onPath[next] = 1;
      if (keep) visitEnd[visit] = NO_END;
    }
    this.depth = depth;
    this.count = count;
  }

  /** Whether recorded path r was found walking from a grouped node. */
  isCrossGroup(r: number): boolean {
    return this.isPairKey(this.recKey[r]!);
  }

  /** Recorded path r's node indices, in walking order (start first). */
  walkNodes(r: number): number[] {
    const nodes = [this.recStart[r]!];
    const base = r * this.graph.maxLength;
    for (let i = 0; i + 1 < this.recLength[r]!; i++) nodes.push(this.graph.targets[this.recEntries[base + i]!]!);
    return nodes;
  }

  /** Recorded path r's adjacency entries, in walking order. */
  walkEntries(r: number): number[] {
    const entries: number[] = [];
    const base = r * this.graph.maxLength;
    for (let i = 0; i + 1 < this.recLength[r]!; i++) entries.push(this.recEntries[base + i]!);
    return entries;
  }

  /** Recorded path r's id, as the path list shows it. */
  pathId(r: number): string {
    let id = this.ids[r];
    if (id !== undefined) return id;
    const edgeIds = this.graph.edgeIds;
    const entries = this.walkEntries(r).map((e) => edgeIds[e]!);
    if (this.isCrossGroup(r)) id = `cross_group:${entries.join(".")}`;
    else if (entries.length === 0) id = `sensitive_reach:node:${this.graph.nodeIds[this.recStart[r]!]!}`;
    else id = `sensitive_reach:${entries.reverse().join(".")}`;
    this.ids[r] = id;
    return id;
  }

  /**
   * The order of the path list: strongest first, ties by id, then by the
   * order the walk found them (two walks of one edge can share an id).
   */
  compare(x: number, y: number): number {
    const strength = this.recStrength[y]! - this.recStrength[x]!;
    if (strength !== 0) return strength;
    const a = this.pathId(x);
    const b = this.pathId(y);
    if (a !== b) return a < b ? -1 : 1;
    return this.recVisit[x]! - this.recVisit[y]!;
  }
}
