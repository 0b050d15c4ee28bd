import type { GraphRecord, GraphSnapshotRecord, NodeKind } from "../../contract/records";
import type { ExposurePath, Severity } from "../../model/types";

export type CanvasTone = "exposed" | "attention" | "neutral";

export interface CanvasNode {
  id: string;
  label: string;
  kind: NodeKind;
  tone: CanvasTone;
  /** Only a possible match. */
  dashed: boolean;
}

export interface CanvasEdge {
  id: string;
  from: string;
  to: string;
  tone: CanvasTone;
  dashed: boolean;
  /** The simulated change removes this link. */
  broken: boolean;
}

export interface CanvasItems {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

const SEVERITY_RANK: Readonly<Record<Severity, number>> = { low: 1, medium: 2, high: 3, critical: 4 };

function tone_of(rank: number | undefined): CanvasTone {
  if (rank === undefined) return "neutral";
  if (rank >= 3) return "exposed";
  if (rank === 2) return "attention";
  return "neutral";
}

type PathLike = Pick<ExposurePath, "severity" | "nodeIds" | "edgeIds">;

/**
 * The drawing's items: every item not dismissed, toned by the most severe path it lies on (low
 * paths leave items neutral); possible matches and their links dashed; links the simulated change
 * removes marked broken.
 */
export function to_canvas_items(
  graph: Pick<GraphRecord | GraphSnapshotRecord, "nodes" | "edges">,
  paths: readonly PathLike[],
  broken: ReadonlySet<string> = new Set(),
): CanvasItems {
  const node_rank = new Map<string, number>();
  const edge_rank = new Map<string, number>();
  const raise = (map: Map<string, number>, id: string, rank: number) => {
    if ((map.get(id) ?? 0) < rank) map.set(id, rank);
  };
  for (const path of paths) {
    const rank = SEVERITY_RANK[path.severity];
    for (const id of path.nodeIds) raise(node_rank, id, rank);
    for (const id of path.edgeIds) raise(edge_rank, id, rank);
  }
  const kept = new Map<string, CanvasNode>();
  for (const node of graph.nodes) {
    if (node.verification === "dismissed" || kept.has(node.id)) continue;
    kept.set(node.id, {
      id: node.id,
      label: node.label,
      kind: node.kind,
      tone: tone_of(node_rank.get(node.id)),
      dashed: node.verification === "discovered",
    });
  }
  const edges: CanvasEdge[] = [];
  for (const edge of graph.edges) {
    const from = kept.get(edge.from);
    const to = kept.get(edge.to);
    if (!from || !to) continue;
    edges.push({
      id: edge.id,
      from: edge.from,
      to: edge.to,
      tone: tone_of(edge_rank.get(edge.id)),
      dashed: from.dashed || to.dashed,
      broken: broken.has(edge.id),
    });
  }
  return { nodes: [...kept.values()], edges };
}

export type ShowFilter = "all" | "verified" | "exposure";

/** The "Show" filter: everything, items that are not possible matches, or items on an exposure path. */
export function filter_items(
  items: CanvasItems,
  graph: Pick<GraphRecord | GraphSnapshotRecord, "nodes">,
  paths: readonly Pick<ExposurePath, "nodeIds">[],
  filter: ShowFilter,
): CanvasItems {
  if (filter === "all") return items;
  let keep: (node: CanvasNode) => boolean;
  if (filter === "verified") {
    const verification = new Map(graph.nodes.map((node) => [node.id, node.verification]));
    keep = (node) => verification.get(node.id) !== "discovered";
  } else {
    const on_path = new Set(paths.flatMap((path) => path.nodeIds));
    keep = (node) => on_path.has(node.id);
  }
  const nodes = items.nodes.filter(keep);
  const ids = new Set(nodes.map((node) => node.id));
  return { nodes, edges: items.edges.filter((edge) => ids.has(edge.from) && ids.has(edge.to)) };
}

export const KIND_DRAWING: Readonly<Record<string, { radius: number; glyph: string }>> = {
  account: { radius: 17, glyph: "A" },
  username: { radius: 13, glyph: "@" },
  email: { radius: 13, glyph: "✉" },
  real_name: { radius: 14, glyph: "N" },
  location: { radius: 12, glyph: "⌖" },
  profile_link: { radius: 11, glyph: "↗" },
  broker_record: { radius: 11, glyph: "B" },
  alias: { radius: 11, glyph: "α" },
  phone: { radius: 11, glyph: "☎" },
};
const OTHER_KIND = { radius: 11, glyph: "•" };

export function kind_drawing(kind: string): { radius: number; glyph: string } {
  return KIND_DRAWING[kind] ?? OTHER_KIND;
}

export const LABEL_LIMIT = 22;

/** A label of at most 22 characters: a longer one keeps its first 21 and gets "…". */
export function cut_label(label: string): string {
  const characters = Array.from(label);
  return characters.length > LABEL_LIMIT ? `${characters.slice(0, LABEL_LIMIT - 1).join("")}…` : label;
}

/** The accessible name of a node: label, kind, and whether it is unverified. */
export function node_name(node: CanvasNode): string {
  return `${node.label}, ${node.kind.replaceAll("_", " ")}${node.dashed ? ", unverified" : ""}`;
}

/** A run of the drawing's items, drawn (and redrawn) together; its id stays while it lives. */
export interface ItemRun<T> {
  id: number;
  items: readonly T[];
}

/** The drawing's items split into runs, and the run each item is in. */
export interface ItemRuns<T> {
  runs: readonly ItemRun<T>[];
  run_of: ReadonlyMap<string, number>;
  next: number;
}

/** Two items that say the same thing: the same fields with the same values. */
function same_item<T extends object>(a: T, b: T): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * Splits the items, in their order, into runs of at most `size`. Given the runs of the items drawn
 * before, every item drawn before stays in its run and new items fill the last run, then new runs
 * at the end; a run left empty goes. A run whose items say the same as before (the same fields with
 * the same values, as after another lens that leaves them as they were) is the same list as before,
 * so a drawing redraws only the runs whose items changed, and an item stays where it is drawn
 * (keeping the keyboard focus) when others come or go.
 */
export function split_into_runs<T extends { id: string }>(
  items: readonly T[],
  size: number,
  before: ItemRuns<T> | null = null,
): ItemRuns<T> {
  const run_of = new Map<string, number>();
  const members = new Map<number, T[]>();
  const order: number[] = [];
  for (const run of before?.runs ?? []) {
    order.push(run.id);
    members.set(run.id, []);
  }
  let next = before?.next ?? 0;
  let open = order.length > 0 ? order[order.length - 1]! : -1;
  // Items drawn before first, so that new items only fill the room the last run has left.
  for (const item of items) {
    const run = before?.run_of.get(item.id);
    if (run === undefined) continue;
    run_of.set(item.id, run);
    members.get(run)!.push(item);
  }
  for (const item of items) {
    if (before?.run_of.has(item.id)) continue;
    const run = run_of.get(item.id);
    if (run !== undefined) {
      members.get(run)!.push(item);
      continue;
    }
    if (open < 0 || members.get(open)!.length >= size) {
      open = next++;
      order.push(open);
      members.set(open, []);
    }
    run_of.set(item.id, open);
    members.get(open)!.push(item);
  }
  const earlier = new Map((before?.runs ?? []).map((run) => [run.id, run.items]));
  const runs: ItemRun<T>[] = [];
  for (const id of order) {
    const now = members.get(id)!;
    if (now.length === 0) continue;
    const then = earlier.get(id);
    const same = then !== undefined && then.length === now.length && then.every((item, i) => same_item(item, now[i]!));
    runs.push({ id, items: same ? then : now });
  }
  return { runs, run_of, next };
}
