import type { GraphRecord } from "../contract/records";
import {
  DEFAULT_LENS,
  EFFORT_FACTORS,
  GROUP_WEIGHT,
  HOP_DECAY,
  LENSES,
  MAX_PATHS_PER_KEY,
  MAX_RECURRENCE,
  MODEL_VERSION,
  NOISY_OR_TOP,
  PUBLICITY_FACTORS,
  PUBLICITY_RANK,
  RECURRENCE_BONUS,
  RELATION_PHRASES,
  RELATION_WEIGHTS,
  SENSITIVE_WEIGHT,
  SENSITIVITY_THRESHOLD,
  SEVERITY_BANDS,
  VISIT_BUDGET,
  WEAKENED_TOLERANCE,
} from "./constants";
import type {
  ExposurePath,
  Fix,
  GraphModel,
  IdentityGraph,
  Lens,
  LensName,
  ModelEdge,
  ModelNode,
  PairDelta,
  PairValue,
  PathDescription,
  PathStep,
  RankOptions,
  RankedFix,
  ScoreBreakdown,
  SensitiveReach,
  Severity,
  SimulationResult,
  WeakenedPath,
  WhatIfAction,
} from "./types";
import { WalkLog, type WalkGraph } from "./walk_log";
import { WalkReplay } from "./walk_replay";

/**
 * Id order. Plain code-unit order agrees with a locale-aware comparison on
 * lower-case UUIDs and the path and fix id formats, and it is the same on
 * every machine.
 */
export function compare_ids(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

const is_active = (node: ModelNode): boolean => node.verification !== "dismissed";

// ---------------------------------------------------------------------------
// Reduction

/** Keeps only what the model reads from the "graph.get" record. */
export function to_identity_graph(
  record: Pick<GraphRecord, "nodes" | "edges" | "groups" | "separations">,
): IdentityGraph {
  return {
    nodes: record.nodes.map((node) => {
      const reduced: {
        id: string;
        kind: ModelNode["kind"];
        label: string;
        sensitivity: number;
        publicity: ModelNode["publicity"];
        groupId: string | null;
        verification: ModelNode["verification"];
        provider?: string;
      } = {
        id: node.id,
        kind: node.kind,
        label: node.label,
        sensitivity: node.sensitivity,
        publicity: node.publicity,
        groupId: node.groupId,
        verification: node.verification,
      };
      if (node.provider !== null && node.provider !== undefined) reduced.provider = node.provider;
      return reduced;
    }),
    edges: record.edges.map((edge) => ({
      id: edge.id,
      from: edge.from,
      to: edge.to,
      relation: edge.relation,
      confidence: edge.confidence,
    })),
    groups: record.groups,
    separations: record.separations,
  };
}

// ---------------------------------------------------------------------------
// Small rules

export function severity_band(strength: number): Severity {
  if (strength >= SEVERITY_BANDS.critical) return "critical";
  if (strength >= SEVERITY_BANDS.high) return "high";
  if (strength >= SEVERITY_BANDS.medium) return "medium";
  return "low";
}

/** 1 - prod(1 - v) over the three largest values; 0 for none. */
export function noisy_or_top3(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const top = [...values].sort((x, y) => y - x).slice(0, NOISY_OR_TOP);
  let rest = 1;
  for (const value of top) rest *= 1 - value;
  return 1 - rest;
}

function clamp01(value: number): number {
  return value < 0 ? 0 : value > 1 ? 1 : value;
}

function lens_of(name: LensName): Lens {
  const lens = LENSES[name];
  if (!lens) throw new RangeError(`unknown lens ${String(name)}`);
  return lens;
}

/** The weight an edge carries under a lens; 0 means the lens does not see it. */
export function edge_weight(edge: ModelEdge, from: ModelNode, to: ModelNode, lens: Lens): number {
  if (lens.relations !== null && !lens.relations.includes(edge.relation)) return 0;
  if (edge.confidence < lens.minConfidence) return 0;
  const factor = Math.min(PUBLICITY_FACTORS[from.publicity], PUBLICITY_FACTORS[to.publicity]);
  if (factor < lens.minPublicityFactor) return 0;
  return clamp01(edge.confidence) * RELATION_WEIGHTS[edge.relation] * factor;
}

function pair_key(a: string, b: string): string {
  return `${a}|${b}`;
}

/** Pairs of groups whose owner has said linking them is fine, in both orders. */
function linking_allowed(graph: IdentityGraph): Set<string> {
  const allowed = new Set<string>();
  for (const separation of graph.separations) {
    if (separation.intent !== "linking_ok") continue;
    allowed.add(pair_key(separation.a, separation.b));
    allowed.add(pair_key(separation.b, separation.a));
  }
  return allowed;
}

// ---------------------------------------------------------------------------
// Path search

/** The active nodes in id order with their weighted adjacency in compact form. */
interface Prepared {
  readonly nodes: ModelNode[];
  readonly index: Map<string, number>;
  /** Entries of node i are offsets[i] .. offsets[i + 1] - 1. */
  readonly offsets: Int32Array;
  readonly targets: Int32Array;
  readonly weights: Float64Array;
  readonly edgeIds: string[];
}

function prepare(graph: IdentityGraph, lens: Lens): Prepared {
  const active = graph.nodes.filter(is_active);
  active.sort((x, y) => compare_ids(x.id, y.id));
  const index = new Map<string, number>();
  const nodes: ModelNode[] = [];
  for (const node of active) {
    // A repeated id keeps its first occurrence in id order.
    if (index.has(node.id)) continue;
    index.set(node.id, nodes.length);
    nodes.push(node);
  }
  const n = nodes.length;
  const lists: { other: number; edge: string; weight: number }[][] = Array.from({ length: n }, () => []);
  for (const edge of graph.edges) {
    const f = index.get(edge.from);
    const t = index.get(edge.to);
    // An edge from a node to itself joins nothing: it is never walked.
    if (f === undefined || t === undefined || f === t) continue;
    const weight = edge_weight(edge, nodes[f]!, nodes[t]!, lens);
    if (!(weight > 0)) continue;
    lists[f]!.push({ other: t, edge: edge.id, weight });
    lists[t]!.push({ other: f, edge: edge.id, weight });
  }
  const offsets = new Int32Array(n + 1);
  let total = 0;
  for (let i = 0; i < n; i++) {
    offsets[i] = total;
    total += lists[i]!.length;
  }
  offsets[n] = total;
  const targets = new Int32Array(total);
  const weights = new Float64Array(total);
  const edgeIds: string[] = new Array<string>(total);
  let at = 0;
  for (const list of lists) {
    // Node indices follow id order, so this is "other node id, then edge id".
    list.sort((x, y) => x.other - y.other || compare_ids(x.edge, y.edge));
    for (const entry of list) {
      targets[at] = entry.other;
      weights[at] = entry.weight;
      edgeIds[at] = entry.edge;
      at++;
    }
  }
  return { nodes, index, offsets, targets, weights, edgeIds };
}

/** The walk's view of a graph under a lens. */
function walk_graph(graph: IdentityGraph, lensName: LensName): WalkGraph {
  const lens = lens_of(lensName);
  const { nodes, offsets, targets, weights, edgeIds } = prepare(graph, lens);
  const numbers = new Map<string, number>();
  const edgeNumbers = new Int32Array(edgeIds.length);
  edgeIds.forEach((id, at) => {
    let number = numbers.get(id);
    if (number === undefined) {
      number = numbers.size;
      numbers.set(id, number);
    }
    edgeNumbers[at] = number;
  });
  const groupIds = [...new Set(nodes.flatMap((node) => (node.groupId === null ? [] : [node.groupId])))].sort(
    compare_ids,
  );
  const groupNumber = new Map(groupIds.map((id, at) => [id, at]));
  const groupOf = Int32Array.from(nodes, (node) => (node.groupId === null ? -1 : groupNumber.get(node.groupId)!));
  const allowed = linking_allowed(graph);
  const linkingAllowed = new Uint8Array(groupIds.length * groupIds.length);
  for (let a = 0; a < groupIds.length; a++)
    for (let b = 0; b < groupIds.length; b++)
      if (allowed.has(pair_key(groupIds[a]!, groupIds[b]!))) linkingAllowed[a * groupIds.length + b] = 1;
  const decay: number[] = [];
  for (let k = 0; k <= lens.maxPathLength; k++) decay.push(HOP_DECAY ** k);
  return {
    nodeIds: nodes.map((node) => node.id),
    offsets,
    targets,
    weights,
    edgeIds,
    edgeNumbers,
    edgeCount: numbers.size,
    groupOf,
    groupIds,
    linkingAllowed,
    isPublic: Uint8Array.from(nodes, (node) => (node.publicity === "public" ? 1 : 0)),
    isSensitive: Uint8Array.from(nodes, (node) => (node.sensitivity >= SENSITIVITY_THRESHOLD ? 1 : 0)),
    maxLength: lens.maxPathLength,
    decay,
  };
}

/** Recorded path r of a walk log as the path list shows it. */
function logged_path(log: WalkLog, r: number): ExposurePath {
  const { nodeIds, edgeIds, groupIds } = log.graph;
  const nodes = log.walkNodes(r).map((at) => nodeIds[at]!);
  const edges = log.walkEntries(r).map((at) => edgeIds[at]!);
  const strength = log.recStrength[r]!;
  const start = log.recStart[r]!;
  if (log.isCrossGroup(r)) {
    const groups = groupIds.length;
    const key = log.recKey[r]!;
    return {
      id: log.pathId(r),
      kind: "cross_group",
      nodeIds: nodes,
      edgeIds: edges,
      strength,
      severity: severity_band(strength),
      groupPair: [groupIds[Math.floor(key / groups)]!, groupIds[key % groups]!],
    };
  }
  return {
    id: log.pathId(r),
    kind: "sensitive_reach",
    nodeIds: nodes.reverse(),
    edgeIds: edges.reverse(),
    strength,
    severity: severity_band(strength),
    sensitiveNodeId: nodeIds[start]!,
  };
}

interface SearchResult {
  /** The kept paths: strongest first, at most 50 per key. */
  readonly paths: ExposurePath[];
  /** Every recorded path in the same order, before the cap. */
  readonly all: ExposurePath[];
  readonly exhausted: boolean;
  /** The walk, kept for ranking when the budget ran out. */
  readonly log: WalkLog;
}

/**
 * From each grouped node to the first grouped node met, then from each
 * sensitive node to the first public node met (recorded in the direction an
 * observer would walk it), within the visit budget.
 */
function search(graph: IdentityGraph, lensName: LensName): SearchResult {
  const log = new WalkLog(walk_graph(graph, lensName), true);
  log.extend(VISIT_BUDGET + 1);
  const found: number[] = [];
  for (let r = 0; r < log.recorded; r++) if (log.recVisit[r]! < VISIT_BUDGET) found.push(r);
  found.sort((x, y) => log.compare(x, y));
  const all = found.map((r) => logged_path(log, r));
  return { paths: take_capped(all), all, exhausted: log.count > VISIT_BUDGET, log };
}

function path_cap_key(path: ExposurePath): string {
  return path.kind === "cross_group"
    ? `pair:${path.groupPair![0]}|${path.groupPair![1]}`
    : `target:${path.sensitiveNodeId!}`;
}

/** Walks paths already in the path list's order and keeps at most 50 per group pair or sensitive node. */
function take_capped(paths: readonly ExposurePath[]): ExposurePath[] {
  const kept: ExposurePath[] = [];
  const counts = new Map<string, number>();
  for (const path of paths) {
    const key = path_cap_key(path);
    const count = counts.get(key) ?? 0;
    if (count >= MAX_PATHS_PER_KEY) continue;
    counts.set(key, count + 1);
    kept.push(path);
  }
  return kept;
}

export function find_exposure_paths(graph: IdentityGraph, lens: LensName = DEFAULT_LENS): ExposurePath[] {
  return search(graph, lens).paths;
}

/** Whether a search run used up its visit budget (exposed for diagnostics and tests). */
export function search_exhausted(graph: IdentityGraph, lens: LensName = DEFAULT_LENS): boolean {
  return search(graph, lens).exhausted;
}

// ---------------------------------------------------------------------------
// Score

/** The group term, the sensitive term and the raw score; one place for the arithmetic. */
function combine_terms(
  pairValues: readonly number[],
  sensitive: readonly { readonly sensitivity: number; readonly reach: number }[],
): { groupTerm: number; sensitiveTerm: number; raw: number } {
  return combine_arrays(
    pairValues,
    sensitive.map((entry) => entry.sensitivity),
    sensitive.map((entry) => entry.reach),
    null,
  );
}

/** As `combine_terms`, over parallel lists; entries marked in `skip` are left out. */
function combine_arrays(
  pairValues: readonly number[],
  sensitivities: readonly number[],
  reaches: readonly number[],
  skip: Uint8Array | null,
): { groupTerm: number; sensitiveTerm: number; raw: number } {
  let groupTerm = 0;
  if (pairValues.length > 0) {
    const top = [...pairValues].sort((x, y) => y - x).slice(0, 3);
    groupTerm = top.reduce((sum, value) => sum + value, 0) / Math.min(3, pairValues.length);
  }
  let sensitiveTerm = 0;
  let counted = 0;
  let rest = 1;
  for (let i = 0; i < sensitivities.length; i++) {
    if (skip !== null && skip[i]) continue;
    counted++;
    rest *= 1 - Math.min(1, sensitivities[i]!) * reaches[i]!;
  }
  if (counted > 0) sensitiveTerm = 1 - rest;
  const raw = 100 * Math.min(1, GROUP_WEIGHT * groupTerm + SENSITIVE_WEIGHT * sensitiveTerm);
  return { groupTerm, sensitiveTerm, raw };
}

function round_score(raw: number): number {
  return Math.floor(raw + 0.5);
}

function breakdown_from_paths(graph: IdentityGraph, lens: LensName, paths: ExposurePath[]): ScoreBreakdown {
  const allowed = linking_allowed(graph);
  const groupIds = [...new Set(graph.groups.map((group) => group.id))].sort(compare_ids);

  const crossByPair = new Map<string, number[]>();
  const reachByNode = new Map<string, number[]>();
  for (const path of paths) {
    if (path.kind === "cross_group") {
      const key = pair_key(path.groupPair![0], path.groupPair![1]);
      const list = crossByPair.get(key);
      if (list) list.push(path.strength);
      else crossByPair.set(key, [path.strength]);
    } else {
      const key = path.sensitiveNodeId!;
      const list = reachByNode.get(key);
      if (list) list.push(path.strength);
      else reachByNode.set(key, [path.strength]);
    }
  }

  const pairs: PairValue[] = [];
  for (let i = 0; i < groupIds.length; i++) {
    for (let j = i + 1; j < groupIds.length; j++) {
      const a = groupIds[i]!;
      const b = groupIds[j]!;
      if (allowed.has(pair_key(a, b))) continue;
      pairs.push({ a, b, value: noisy_or_top3(crossByPair.get(pair_key(a, b)) ?? []) });
    }
  }
  const sensitiveNodes = graph.nodes
    .filter((node) => is_active(node) && node.sensitivity >= SENSITIVITY_THRESHOLD)
    .sort((x, y) => compare_ids(x.id, y.id));
  const sensitive: SensitiveReach[] = sensitiveNodes.map((node) => ({
    nodeId: node.id,
    sensitivity: node.sensitivity,
    reach: noisy_or_top3(reachByNode.get(node.id) ?? []),
  }));
  const { groupTerm, sensitiveTerm, raw } = combine_terms(
    pairs.map((pair) => pair.value),
    sensitive,
  );
  return {
    modelVersion: MODEL_VERSION,
    lens,
    score: round_score(raw),
    raw,
    groupTerm,
    sensitiveTerm,
    pairs,
    sensitive,
    paths,
  };
}

export function score_linkability(graph: IdentityGraph, lens: LensName = DEFAULT_LENS): ScoreBreakdown {
  // Checked first so that an unknown lens fails before any work.
  lens_of(lens);
  return breakdown_from_paths(graph, lens, search(graph, lens).paths);
}

// ---------------------------------------------------------------------------
// What-if

interface AppliedChanges {
  readonly graph: IdentityGraph;
  /** Nodes that are gone or whose publicity is now lower. */
  readonly changedNodes: Set<string>;
  /** Edges that are gone or whose confidence is now lower. */
  readonly changedEdges: Set<string>;
}

function apply_tracked(graph: IdentityGraph, actions: readonly WhatIfAction[]): AppliedChanges {
  let nodes: ModelNode[] = graph.nodes.slice();
  let edges: ModelEdge[] = graph.edges.slice();
  const changedNodes = new Set<string>();
  const changedEdges = new Set<string>();
  for (const action of actions) {
    switch (action.type) {
      case "remove_node": {
        if (!nodes.some((node) => node.id === action.nodeId)) break;
        nodes = nodes.filter((node) => node.id !== action.nodeId);
        changedNodes.add(action.nodeId);
        edges = edges.filter((edge) => {
          const touches = edge.from === action.nodeId || edge.to === action.nodeId;
          if (touches) changedEdges.add(edge.id);
          return !touches;
        });
        break;
      }
      case "remove_edge": {
        if (!edges.some((edge) => edge.id === action.edgeId)) break;
        edges = edges.filter((edge) => edge.id !== action.edgeId);
        changedEdges.add(action.edgeId);
        break;
      }
      case "set_publicity": {
        const wanted = PUBLICITY_RANK[action.publicity];
        if (wanted === undefined) break;
        nodes = nodes.map((node) => {
          if (node.id !== action.nodeId || wanted >= PUBLICITY_RANK[node.publicity]) return node;
          changedNodes.add(node.id);
          return { ...node, publicity: action.publicity };
        });
        break;
      }
      case "set_confidence": {
        const wanted = Number.isNaN(action.confidence) ? 0 : action.confidence;
        edges = edges.map((edge) => {
          if (edge.id !== action.edgeId) return edge;
          const confidence = Math.max(0, Math.min(edge.confidence, wanted));
          if (confidence === edge.confidence) return edge;
          changedEdges.add(edge.id);
          return { ...edge, confidence };
        });
        break;
      }
    }
  }
  return {
    graph: { nodes, edges, groups: graph.groups.slice(), separations: graph.separations.slice() },
    changedNodes,
    changedEdges,
  };
}

/** The graph after the actions, applied in order; the input is left as it was. */
export function apply_what_if(graph: IdentityGraph, actions: readonly WhatIfAction[]): IdentityGraph {
  return apply_tracked(graph, actions).graph;
}

/**
 * The score of a graph, kept with what a simulation needs to score changed
 * copies of it cheaply.
 *
 * When the search of the base graph finished within its visit budget, it has
 * recorded every walk the rules allow. A change that only makes nodes or edges
 * vanish from the search (removed, or left with weight 0 under the lens)
 * cannot open new walks, and the walks it does not touch keep their
 * strengths; so the changed graph's paths are exactly the recorded ones that
 * avoid the vanished elements, capped again. When the base search was cut
 * short by the budget, ranking replays its walk log instead (`WalkReplay`).
 * Any other change is scored in full.
 */
interface Baseline {
  readonly breakdown: ScoreBreakdown;
  /** The walk, when it ran out of its budget on a graph whose ids are unique. */
  readonly cutShort: WalkLog | null;
  readonly complete: {
    readonly all: readonly ExposurePath[];
    /** "n:" + node id or "e:" + edge id, to the positions in `all` of the paths using it. */
    readonly pathsByElement: Map<string, number[]>;
    /** The cap key of each path of `all`, as an index into `keyPaths`. */
    readonly keyOf: Int32Array;
    /** Per cap key, the positions in `all` of its paths, strongest first. */
    readonly keyPaths: number[][];
    /** The place of each path of `all` within its key's list. */
    readonly placeInKey: Int32Array;
    readonly keyIndex: Map<string, number>;
  } | null;
}

function has_unique_ids(graph: IdentityGraph): boolean {
  return (
    new Set(graph.nodes.map((node) => node.id)).size === graph.nodes.length &&
    new Set(graph.edges.map((edge) => edge.id)).size === graph.edges.length
  );
}

function baseline(graph: IdentityGraph, lens: LensName): Baseline {
  const result = search(graph, lens);
  const breakdown = breakdown_from_paths(graph, lens, result.paths);
  if (result.exhausted || !has_unique_ids(graph))
    return { breakdown, complete: null, cutShort: result.exhausted && has_unique_ids(graph) ? result.log : null };
  const pathsByElement = new Map<string, number[]>();
  const note = (key: string, index: number) => {
    const list = pathsByElement.get(key);
    if (list) list.push(index);
    else pathsByElement.set(key, [index]);
  };
  const keyOf = new Int32Array(result.all.length);
  const placeInKey = new Int32Array(result.all.length);
  const keyPaths: number[][] = [];
  const keyIndex = new Map<string, number>();
  result.all.forEach((path, index) => {
    for (const nodeId of path.nodeIds) note(`n:${nodeId}`, index);
    for (const edgeId of path.edgeIds) note(`e:${edgeId}`, index);
    const name = path_cap_key(path);
    let key = keyIndex.get(name);
    if (key === undefined) {
      key = keyPaths.length;
      keyIndex.set(name, key);
      keyPaths.push([]);
    }
    keyOf[index] = key;
    placeInKey[index] = keyPaths[key]!.length;
    keyPaths[key]!.push(index);
  });
  return {
    breakdown,
    complete: { all: result.all, pathsByElement, keyOf, keyPaths, placeInKey, keyIndex },
    cutShort: null,
  };
}

/** The search elements a change makes vanish, or null when it does more than that. */
function vanished_elements(applied: AppliedChanges, lensName: LensName): string[] | null {
  const lens = lens_of(lensName);
  const nodesNow = new Map<string, ModelNode>();
  for (const node of applied.graph.nodes) nodesNow.set(node.id, node);
  const keys: string[] = [];
  for (const id of applied.changedNodes) {
    const node = nodesNow.get(id);
    if (node !== undefined && PUBLICITY_FACTORS[node.publicity] >= lens.minPublicityFactor) return null;
    keys.push(`n:${id}`);
  }
  if (applied.changedEdges.size > 0) {
    const edgesNow = new Map<string, ModelEdge>();
    for (const edge of applied.graph.edges) if (applied.changedEdges.has(edge.id)) edgesNow.set(edge.id, edge);
    for (const id of applied.changedEdges) {
      const edge = edgesNow.get(id);
      if (edge !== undefined) {
        const from = nodesNow.get(edge.from);
        const to = nodesNow.get(edge.to);
        if (from !== undefined && to !== undefined && edge_weight(edge, from, to, lens) > 0) return null;
      }
      keys.push(`e:${id}`);
    }
  }
  return keys;
}

function score_changed(applied: AppliedChanges, lens: LensName, base: Baseline): ScoreBreakdown {
  const complete = base.complete;
  const vanished = complete === null ? null : vanished_elements(applied, lens);
  if (complete === null || vanished === null) return score_linkability(applied.graph, lens);
  const dropped = new Set<number>();
  for (const key of vanished) for (const index of complete.pathsByElement.get(key) ?? []) dropped.add(index);
  const remaining = dropped.size === 0 ? complete.all : complete.all.filter((_, index) => !dropped.has(index));
  return breakdown_from_paths(applied.graph, lens, take_capped(remaining));
}

function simulate_from(
  graph: IdentityGraph,
  actions: readonly WhatIfAction[],
  lens: LensName,
  base: Baseline,
): SimulationResult {
  const before = base.breakdown;
  const applied = apply_tracked(graph, actions);
  const graphAfter = applied.graph;
  const after = actions.length === 0 ? before : score_changed(applied, lens, base);

  const changedNodeIds = graph.nodes.filter((node) => applied.changedNodes.has(node.id)).map((node) => node.id);
  const changedNodeSet = new Set(changedNodeIds);
  const changedEdgeIds = graph.edges
    .filter((edge) => applied.changedEdges.has(edge.id) || changedNodeSet.has(edge.from) || changedNodeSet.has(edge.to))
    .map((edge) => edge.id);

  const afterById = new Map<string, ExposurePath>();
  for (const path of after.paths) afterById.set(path.id, path);
  const brokenPaths: ExposurePath[] = [];
  const weakenedPaths: WeakenedPath[] = [];
  for (const path of before.paths) {
    const later = afterById.get(path.id);
    if (!later) brokenPaths.push(path);
    else if (later.strength < path.strength - WEAKENED_TOLERANCE)
      weakenedPaths.push({ path, before: path.strength, after: later.strength });
  }

  const afterPairs = new Map<string, number>();
  for (const pair of after.pairs) afterPairs.set(pair_key(pair.a, pair.b), pair.value);
  const pairDeltas: PairDelta[] = before.pairs.map((pair) => ({
    a: pair.a,
    b: pair.b,
    before: pair.value,
    after: afterPairs.get(pair_key(pair.a, pair.b)) ?? 0,
  }));

  return {
    before,
    after,
    delta: before.score - after.score,
    graphAfter,
    changedNodeIds,
    changedEdgeIds,
    brokenPaths,
    weakenedPaths,
    pairDeltas,
  };
}

export function simulate_actions(
  graph: IdentityGraph,
  actions: readonly WhatIfAction[],
  lens: LensName = DEFAULT_LENS,
): SimulationResult {
  return simulate_from(graph, actions, lens, baseline(graph, lens));
}

// ---------------------------------------------------------------------------
// Descriptions

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/** Items by id (the first of each id), made once per graph: a screen describes hundreds of paths. */
const item_indexes = new WeakMap<
  IdentityGraph,
  { nodes: ReadonlyMap<string, ModelNode>; edges: ReadonlyMap<string, ModelEdge> }
>();

function item_index(graph: IdentityGraph) {
  let index = item_indexes.get(graph);
  if (!index) {
    const nodes = new Map<string, ModelNode>();
    for (const node of graph.nodes) if (!nodes.has(node.id)) nodes.set(node.id, node);
    const edges = new Map<string, ModelEdge>();
    for (const edge of graph.edges) if (!edges.has(edge.id)) edges.set(edge.id, edge);
    index = { nodes, edges };
    item_indexes.set(graph, index);
  }
  return index;
}

export function describe_path(graph: IdentityGraph, path: ExposurePath): PathDescription {
  const { nodes, edges } = item_index(graph);
  const label = (id: string | undefined): string =>
    id === undefined ? "Unknown" : (nodes.get(id)?.label ?? "Unknown");

  const steps: PathStep[] = path.edgeIds.map((edgeId, n) => {
    const fromId = path.nodeIds[n] ?? "";
    const toId = path.nodeIds[n + 1] ?? "";
    const edge = edges.get(edgeId);
    return {
      fromId,
      from: label(path.nodeIds[n]),
      relation: edge ? RELATION_PHRASES[edge.relation] : "connected to",
      toId,
      to: label(path.nodeIds[n + 1]),
    };
  });

  const first = label(path.nodeIds[0]);
  const last = label(path.nodeIds[path.nodeIds.length - 1]);
  const count = path.edgeIds.length;
  let summary: string;
  if (count === 0) summary = `${first} is publicly visible.`;
  else if (path.kind === "cross_group") summary = `${first} can be connected to ${last} in ${plural(count, "step")}.`;
  else summary = `${last} can be reached from ${first} in ${plural(count, "step")}.`;
  return { steps, summary };
}

// ---------------------------------------------------------------------------
// Fixes

const PROFILE_KINDS = new Set(["profile_link", "public_reference", "content", "account"]);

export function list_fixes(graph: IdentityGraph): Fix[] {
  const fixes: Fix[] = [];
  const active = new Map<string, ModelNode>();
  for (const node of graph.nodes) if (is_active(node) && !active.has(node.id)) active.set(node.id, node);

  for (const node of graph.nodes) {
    if (!is_active(node)) continue;
    if (node.kind === "broker_record") {
      fixes.push({
        id: `remove_broker_record:${node.id}`,
        kind: "remove_broker_record",
        title: `Request removal of ${node.label}`,
        targetNodeId: node.id,
        actions: [{ type: "remove_node", nodeId: node.id }],
        effort: "moderate",
      });
    } else if (PROFILE_KINDS.has(node.kind) && !(node.kind === "account" && node.verification === "verified")) {
      fixes.push({
        id: `remove_profile:${node.id}`,
        kind: "remove_profile",
        title: `Remove ${node.label}`,
        targetNodeId: node.id,
        actions: [{ type: "remove_node", nodeId: node.id }],
        effort: "moderate",
      });
    }
    if (node.sensitivity >= SENSITIVITY_THRESHOLD && node.publicity !== "private") {
      fixes.push({
        id: `make_private:${node.id}`,
        kind: "make_private",
        title: `Hide ${node.label} from public profiles`,
        targetNodeId: node.id,
        actions: [{ type: "set_publicity", nodeId: node.id, publicity: "private" }],
        effort: "moderate",
      });
    }
  }

  for (const edge of graph.edges) {
    const from = active.get(edge.from);
    const to = active.get(edge.to);
    if (!from || !to) continue;
    const base = { targetEdgeId: edge.id, actions: [{ type: "remove_edge", edgeId: edge.id }] as WhatIfAction[] };
    switch (edge.relation) {
      case "same_username":
      case "similar_username": {
        const usernameEnd = from.kind === "username" ? from : to.kind === "username" ? to : null;
        let other = to;
        if (usernameEnd !== null) {
          const acrossId = usernameEnd === from ? edge.to : edge.from;
          other = active.get(acrossId) ?? to;
        }
        fixes.push({
          id: `separate_username:${edge.id}`,
          kind: "separate_username",
          title: `Use a different username on ${other.label}`,
          ...base,
          effort: "moderate",
        });
        break;
      }
      case "bio_mentions":
      case "links_to":
        fixes.push({
          id: `edit_bio:${edge.id}`,
          kind: "edit_bio",
          title: `Remove the link between ${from.label} and ${to.label}`,
          ...base,
          effort: "easy",
        });
        break;
      case "same_avatar":
        fixes.push({
          id: `change_avatar:${edge.id}`,
          kind: "change_avatar",
          title: `Use a different avatar on ${from.label}`,
          ...base,
          effort: "easy",
        });
        break;
      case "same_email":
        fixes.push({
          id: `unlink_email:${edge.id}`,
          kind: "unlink_email",
          title: `Replace the shared email on ${from.label} with a Canary alias`,
          ...base,
          effort: "moderate",
        });
        break;
      default:
        break;
    }
  }

  return fixes.sort((x, y) => compare_ids(x.id, y.id));
}

function recurrence_of(options: RankOptions, fixId: string): number {
  const source = options.recurrence;
  if (!source) return 0;
  const value = source instanceof Map ? source.get(fixId) : (source as Readonly<Record<string, number>>)[fixId];
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return 0;
  return Math.min(Math.floor(value), MAX_RECURRENCE);
}

export function rank_fixes(graph: IdentityGraph, fixes: readonly Fix[], options: RankOptions = {}): RankedFix[] {
  const lens = options.lens ?? DEFAULT_LENS;
  return rank_from(graph, fixes, options, lens, baseline(graph, lens));
}

/** What ranking needs of one fix's simulation. */
interface FixOutcome {
  readonly afterRaw: number;
  readonly delta: number;
  readonly pathsBroken: number;
  readonly changedEdgeIds: readonly string[];
}

/** Lookups over the input graph shared by every fix of one ranking. */
interface RankIndex {
  readonly nodes: Map<string, ModelNode>;
  readonly edges: Map<string, ModelEdge>;
  /** Node id to the ids of the edges from or to it, in graph order. */
  readonly incident: Map<string, string[]>;
  readonly edgeOrder: Map<string, number>;
  /** The base breakdown's pair values, sensitivities and reaches, in its order. */
  readonly pairValues: number[];
  readonly sensitivities: number[];
  readonly reaches: number[];
  /** Per cap key of the base search: its pair's place in `pairValues`, else -1. */
  readonly pairOfKey: Int32Array;
  /** Per cap key of the base search: its node's place in `reaches`, else -1. */
  readonly sensitiveOfKey: Int32Array;
  /** Sensitive node id to its place in `reaches`. */
  readonly sensitivePlace: Map<string, number>;
}

function rank_index(graph: IdentityGraph, base: Baseline): RankIndex {
  const nodes = new Map<string, ModelNode>();
  for (const node of graph.nodes) if (!nodes.has(node.id)) nodes.set(node.id, node);
  const edges = new Map<string, ModelEdge>();
  const incident = new Map<string, string[]>();
  const edgeOrder = new Map<string, number>();
  graph.edges.forEach((edge, position) => {
    if (!edges.has(edge.id)) edges.set(edge.id, edge);
    if (!edgeOrder.has(edge.id)) edgeOrder.set(edge.id, position);
    for (const end of edge.from === edge.to ? [edge.from] : [edge.from, edge.to]) {
      const list = incident.get(end);
      if (list) list.push(edge.id);
      else incident.set(end, [edge.id]);
    }
  });
  const keys = base.complete?.keyIndex ?? new Map<string, number>();
  const pairOfKey = new Int32Array(keys.size).fill(-1);
  const sensitiveOfKey = new Int32Array(keys.size).fill(-1);
  base.breakdown.pairs.forEach((pair, place) => {
    const key = keys.get(`pair:${pair.a}|${pair.b}`);
    if (key !== undefined) pairOfKey[key] = place;
  });
  const sensitivePlace = new Map<string, number>();
  base.breakdown.sensitive.forEach((entry, place) => {
    sensitivePlace.set(entry.nodeId, place);
    const key = keys.get(`target:${entry.nodeId}`);
    if (key !== undefined) sensitiveOfKey[key] = place;
  });
  return {
    nodes,
    edges,
    incident,
    edgeOrder,
    pairValues: base.breakdown.pairs.map((pair) => pair.value),
    sensitivities: base.breakdown.sensitive.map((entry) => entry.sensitivity),
    reaches: base.breakdown.sensitive.map((entry) => entry.reach),
    pairOfKey,
    sensitiveOfKey,
    sensitivePlace,
  };
}

/** What a fix does when it only makes nodes and edges vanish from the search. */
interface VanishingChange {
  readonly removedNodes: Set<string>;
  readonly removedEdges: Set<string>;
  /** Nodes removed or made too private for the lens to see. */
  readonly changedNodes: Set<string>;
  /** Edges removed or touching a changed node. */
  readonly changedEdges: Set<string>;
  readonly changedEdgeIds: readonly string[];
}

/**
 * The change a fix makes when it only removes nodes or edges or makes nodes
 * private to the lens (every fix the model lists); null for any other fix.
 */
function vanishing_change(fix: Fix, lensName: LensName, index: RankIndex): VanishingChange | null {
  const lens = lens_of(lensName);
  const removedNodes = new Set<string>();
  const lowered = new Map<string, ModelNode["publicity"]>();
  const removedEdges = new Set<string>();
  for (const action of fix.actions) {
    if (action.type === "remove_node") {
      if (index.nodes.has(action.nodeId)) removedNodes.add(action.nodeId);
    } else if (action.type === "remove_edge") {
      const edge = index.edges.get(action.edgeId);
      if (edge !== undefined && !removedNodes.has(edge.from) && !removedNodes.has(edge.to))
        removedEdges.add(action.edgeId);
    } else if (action.type === "set_publicity") {
      const node = index.nodes.get(action.nodeId);
      if (node === undefined || removedNodes.has(node.id)) continue;
      const current = lowered.get(node.id) ?? node.publicity;
      const wanted = PUBLICITY_RANK[action.publicity];
      if (wanted === undefined) continue;
      if (wanted < PUBLICITY_RANK[current]) lowered.set(node.id, action.publicity);
    } else {
      return null;
    }
  }
  const changedNodes = new Set<string>(removedNodes);
  for (const [id, publicity] of lowered) {
    if (removedNodes.has(id)) continue;
    if (PUBLICITY_FACTORS[publicity] >= lens.minPublicityFactor) return null;
    changedNodes.add(id);
  }

  const changedEdges = new Set<string>(removedEdges);
  for (const id of changedNodes) for (const edgeId of index.incident.get(id) ?? []) changedEdges.add(edgeId);
  const changedEdgeIds = [...changedEdges].sort((x, y) => index.edgeOrder.get(x)! - index.edgeOrder.get(y)!);
  return { removedNodes, removedEdges, changedNodes, changedEdges, changedEdgeIds };
}

/** The raw score after a change, from the base values with the changed keys' values put in. */
function raw_after(
  index: RankIndex,
  change: VanishingChange,
  changedValues: Iterable<[pairPlace: number, sensitivePlace: number, value: number]>,
): number {
  const pairValues = index.pairValues.slice();
  const reaches = index.reaches.slice();
  for (const [pairPlace, sensitivePlace, value] of changedValues) {
    if (pairPlace >= 0) pairValues[pairPlace] = value;
    if (sensitivePlace >= 0) reaches[sensitivePlace] = value;
  }
  let skip: Uint8Array | null = null;
  for (const id of change.removedNodes) {
    const place = index.sensitivePlace.get(id);
    if (place === undefined) continue;
    skip ??= new Uint8Array(reaches.length);
    skip[place] = 1;
  }
  return combine_arrays(pairValues, index.sensitivities, reaches, skip).raw;
}

/**
 * A vanishing change's outcome worked out from a complete base search alone.
 * Gives the same numbers as a full simulation: the paths that survive are the
 * base paths avoiding what vanished, so only the group pairs and sensitive
 * nodes whose paths were hit need their values worked out again.
 */
function quick_outcome(change: VanishingChange, base: Baseline, index: RankIndex): FixOutcome | null {
  const complete = base.complete;
  if (complete === null) return null;
  const dropped = new Set<number>();
  for (const id of change.changedNodes) for (const at of complete.pathsByElement.get(`n:${id}`) ?? []) dropped.add(at);
  for (const id of change.removedEdges) for (const at of complete.pathsByElement.get(`e:${id}`) ?? []) dropped.add(at);

  // A path kept before is kept after unless it was dropped, so the broken
  // paths are the dropped ones among the first 50 of their key.
  let pathsBroken = 0;
  const hitKeys = new Set<number>();
  for (const at of dropped) hitKeys.add(complete.keyOf[at]!);
  for (const at of dropped) if (complete.placeInKey[at]! < MAX_PATHS_PER_KEY) pathsBroken++;

  // Only the pairs and sensitive nodes whose paths were hit change value.
  const values: [number, number, number][] = [];
  for (const key of hitKeys) {
    const pairPlace = index.pairOfKey[key]!;
    const sensitivePlace = index.sensitiveOfKey[key]!;
    if (pairPlace < 0 && sensitivePlace < 0) continue;
    const strongest: number[] = [];
    for (const at of complete.keyPaths[key]!) {
      if (dropped.has(at)) continue;
      strongest.push(complete.all[at]!.strength);
      if (strongest.length === NOISY_OR_TOP) break;
    }
    values.push([pairPlace, sensitivePlace, noisy_or_top3(strongest)]);
  }
  const afterRaw = raw_after(index, change, values);
  return {
    afterRaw,
    delta: base.breakdown.score - round_score(afterRaw),
    pathsBroken,
    changedEdgeIds: change.changedEdgeIds,
  };
}

/** Replays a search that ran out of its budget, with the lookups its outcomes need. */
interface CutShortRanking {
  readonly replay: WalkReplay;
  readonly edgeNumber: Map<string, number>;
  readonly nodeIds: readonly string[];
  /** Per cap key of the walk: its pair's place in the base values, else -1. */
  readonly pairPlace: Map<number, number>;
  /** Per cap key of the walk: its sensitive node's place in the base values, else -1. */
  readonly sensitivePlace: Map<number, number>;
}

/** Visits a replay may log while looking past the budget, before a fix is simulated in full instead. */
const MAX_REPLAY_VISITS = 8 * VISIT_BUDGET;

function cut_short_ranking(log: WalkLog, base: Baseline, index: RankIndex): CutShortRanking {
  const { edgeIds, edgeNumbers, nodeIds, groupIds } = log.graph;
  const edgeNumber = new Map<string, number>();
  edgeIds.forEach((id, at) => edgeNumber.set(id, edgeNumbers[at]!));
  const pairs = new Map(base.breakdown.pairs.map((pair, place) => [pair_key(pair.a, pair.b), place]));
  const pairPlace = new Map<number, number>();
  const sensitivePlace = new Map<number, number>();
  for (let a = 0; a < groupIds.length; a++)
    for (let b = 0; b < groupIds.length; b++)
      pairPlace.set(log.pairKey(a, b), pairs.get(pair_key(groupIds[a]!, groupIds[b]!)) ?? -1);
  nodeIds.forEach((id, at) => sensitivePlace.set(log.sensitiveKey(at), index.sensitivePlace.get(id) ?? -1));
  return {
    replay: new WalkReplay(log, VISIT_BUDGET, MAX_REPLAY_VISITS),
    edgeNumber,
    nodeIds,
    pairPlace,
    sensitivePlace,
  };
}

/** A vanishing change's outcome from the replay of a search cut short; null where it cannot tell. */
function replay_outcome(
  change: VanishingChange,
  ranking: CutShortRanking,
  base: Baseline,
  index: RankIndex,
): FixOutcome | null {
  const edges: number[] = [];
  for (const id of change.changedEdges) {
    const number = ranking.edgeNumber.get(id);
    if (number !== undefined) edges.push(number);
  }
  const outcome = ranking.replay.outcome(edges, (node) => change.changedNodes.has(ranking.nodeIds[node]!));
  if (outcome === null) return null;
  const values: [number, number, number][] = [];
  for (const [key, strongest] of outcome.values) {
    values.push([ranking.pairPlace.get(key) ?? -1, ranking.sensitivePlace.get(key) ?? -1, noisy_or_top3(strongest)]);
  }
  const afterRaw = raw_after(index, change, values);
  return {
    afterRaw,
    delta: base.breakdown.score - round_score(afterRaw),
    pathsBroken: outcome.pathsBroken,
    changedEdgeIds: change.changedEdgeIds,
  };
}

function rank_from(
  graph: IdentityGraph,
  fixes: readonly Fix[],
  options: RankOptions,
  lens: LensName,
  base: Baseline,
): RankedFix[] {
  const index = rank_index(graph, base);
  const { nodes, edges } = index;
  let cutShort: CutShortRanking | null = null;

  const ranked: RankedFix[] = [];
  for (const fix of fixes) {
    // Every simulation starts from the same base search: it is run once.
    const change = vanishing_change(fix, lens, index);
    let outcome: FixOutcome | null = null;
    if (change !== null && base.complete !== null) outcome = quick_outcome(change, base, index);
    else if (change !== null && base.cutShort !== null) {
      cutShort ??= cut_short_ranking(base.cutShort, base, index);
      outcome = replay_outcome(change, cutShort, base, index);
    }
    if (outcome === null) {
      const sim = simulate_from(graph, fix.actions, lens, base);
      outcome = {
        afterRaw: sim.after.raw,
        delta: sim.delta,
        pathsBroken: sim.brokenPaths.length,
        changedEdgeIds: sim.changedEdgeIds,
      };
    }
    const gain = base.breakdown.raw - outcome.afterRaw;
    const recurrence = recurrence_of(options, fix.id);
    let maxConfidence = 0;
    for (const edgeId of outcome.changedEdgeIds) {
      const confidence = edges.get(edgeId)?.confidence ?? 0;
      if (confidence > maxConfidence) maxConfidence = confidence;
    }
    const target = fix.targetNodeId !== undefined ? nodes.get(fix.targetNodeId) : undefined;
    const publicTarget = target !== undefined && target.publicity === "public";
    const broken = outcome.pathsBroken;

    const explanation: string[] = [];
    explanation.push(broken > 0 ? `Breaks ${plural(broken, "exposure path")}` : "Weakens existing exposure paths");
    if (maxConfidence > 0) explanation.push(`${Math.round(maxConfidence * 100)}% confidence`);
    if (publicTarget) explanation.push("public");
    if (recurrence > 0) explanation.push(`reappeared ${plural(recurrence, "time")}`);

    const rank = gain * (1 + RECURRENCE_BONUS * recurrence) * (EFFORT_FACTORS[fix.effort] ?? 1);
    if (!(rank > 0) && broken === 0) continue;
    ranked.push({
      ...fix,
      delta: outcome.delta,
      rank,
      pathsBroken: broken,
      maxConfidence,
      recurrence,
      explanation,
    });
  }
  return ranked.sort(compare_ranked);
}

/** The ranking's order: a total order, so rankings of parts merge into the ranking of the whole. */
export function compare_ranked(x: RankedFix, y: RankedFix): number {
  return (
    y.rank - x.rank || y.pathsBroken - x.pathsBroken || y.maxConfidence - x.maxConfidence || compare_ids(x.id, y.id)
  );
}

/** Whether ranking must simulate every fix in full: neither a complete search nor a replayable one. */
function full_scoring(base: Baseline): boolean {
  return base.complete === null && base.cutShort === null;
}

/**
 * The parts of a graph model that can be built apart: the breakdown with the number of fixes to
 * rank and whether ranking must score every fix in full (the base search ran out of its visit
 * budget on a graph with repeated ids, so it cannot be replayed); then `rank_fix_slice` for any range of the fixes. Each fix is ranked on its own, so
 * sorting the slices' results together with `compare_ranked` gives exactly `build_graph_model`'s
 * fixes.
 */
export function model_outline(
  identity: IdentityGraph,
  lens: LensName,
): { breakdown: ScoreBreakdown; fixCount: number; fullScoring: boolean } {
  const base = baseline(identity, lens);
  return { breakdown: base.breakdown, fixCount: list_fixes(identity).length, fullScoring: full_scoring(base) };
}

/**
 * `build_graph_model`, except that when ranking would score every fix in full it stops after the
 * search and answers the outline, so the caller can rank the fixes in slices elsewhere.
 */
export function model_or_outline(
  record: GraphRecord,
  lens: LensName,
): { model: GraphModel } | { outline: { breakdown: ScoreBreakdown; fixCount: number } } {
  const identity = to_identity_graph(record);
  const base = baseline(identity, lens);
  const fixes = list_fixes(identity);
  if (full_scoring(base)) return { outline: { breakdown: base.breakdown, fixCount: fixes.length } };
  return {
    model: {
      graph: record,
      identity,
      breakdown: base.breakdown,
      fixes: rank_from(identity, fixes, { lens }, lens, base),
    },
  };
}

export function rank_fix_slice(identity: IdentityGraph, lens: LensName, start: number, end: number): RankedFix[] {
  const base = baseline(identity, lens);
  return rank_from(identity, list_fixes(identity).slice(start, end), { lens }, lens, base);
}

export function build_graph_model(record: GraphRecord, lens: LensName = DEFAULT_LENS): GraphModel {
  const identity = to_identity_graph(record);
  // The ranking starts from the same base score the breakdown shows.
  const base = baseline(identity, lens);
  const fixes = rank_from(identity, list_fixes(identity), { lens }, lens, base);
  const breakdown = base.breakdown;
  return { graph: record, identity, breakdown, fixes };
}

/**
 * The links a drawing of the graph may use: both ends present and active, and
 * two different nodes (an edge from a node to itself has no direction to
 * draw and would only push the layout around).
 */
export function layout_links(graph: IdentityGraph): ModelEdge[] {
  const active = new Set<string>();
  for (const node of graph.nodes) if (is_active(node)) active.add(node.id);
  return graph.edges.filter((edge) => edge.from !== edge.to && active.has(edge.from) && active.has(edge.to));
}
