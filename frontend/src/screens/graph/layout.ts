import { run_force_layout, type ForceSettings } from "./force_layout";

export interface LayoutInput {
  /** Node ids. */
  nodes: readonly string[];
  /** Links as [from, to]. */
  links: readonly (readonly [string, string])[];
}

export interface LayoutResult {
  positions: Record<string, { x: number; y: number }>;
  viewBox: string;
}

export const LAYOUT_TICKS = 260;
const MARGIN = 60;

/**
 * The drawing's forces: links of length 78 at strength 0.55, a many-body charge of -300 (Barnes–Hut,
 * θ 0.9, no distance limit), collision discs of radius 30 and centering at the origin; alpha cools
 * from 1 by 0.001^(1/300) per tick and velocities keep 0.6 of themselves after each tick.
 */
export const LAYOUT_FORCES: ForceSettings = {
  ticks: LAYOUT_TICKS,
  alphaDecay: 1 - Math.pow(0.001, 1 / 300),
  velocityKeep: 1 - 0.4,
  linkDistance: 78,
  linkStrength: 0.55,
  charge: -300,
  theta: 0.9,
  collideRadius: 30,
  collideStrength: 1,
};

const collator = new Intl.Collator();

/**
 * The drawing's positions: nodes seeded on a spiral in id order, then 260 ticks of a force
 * simulation (links, charge, collision, centering) with a constant random source, so the same graph
 * always gives the same drawing. Links from a node to itself are left out.
 */
export function layout_graph(input: LayoutInput): LayoutResult {
  const ids = [...new Set(input.nodes)].sort(collator.compare);
  const index = new Map(ids.map((id, i) => [id, i]));
  const x = new Float64Array(ids.length);
  const y = new Float64Array(ids.length);
  for (let i = 0; i < ids.length; i++) {
    const angle = i * 2.399963;
    const radius = 24 * Math.sqrt(i + 1);
    x[i] = radius * Math.cos(angle);
    y[i] = radius * Math.sin(angle);
  }
  // In a fixed order too, so the drawing does not depend on the order the server lists edges in.
  // Links are ordered by their ends' places in that order (ids the collator finds equal share one).
  const rank = new Int32Array(ids.length);
  for (let i = 1; i < ids.length; i++) {
    rank[i] = collator.compare(ids[i - 1]!, ids[i]!) === 0 ? rank[i - 1]! : i;
  }
  const links = input.links
    .filter(([from, to]) => from !== to && index.has(from) && index.has(to))
    .map(([from, to]) => [index.get(from)!, index.get(to)!] as const)
    .sort((a, b) => rank[a[0]]! - rank[b[0]]! || rank[a[1]]! - rank[b[1]]!);
  const source = Int32Array.from(links, (link) => link[0]);
  const target = Int32Array.from(links, (link) => link[1]);
  run_force_layout({ x, y, source, target }, LAYOUT_FORCES);

  const positions: LayoutResult["positions"] = {};
  let min_x = 0;
  let min_y = 0;
  let max_x = 0;
  let max_y = 0;
  for (let i = 0; i < ids.length; i++) {
    const px = x[i]!;
    const py = y[i]!;
    positions[ids[i]!] = { x: px, y: py };
    min_x = Math.min(min_x, px);
    min_y = Math.min(min_y, py);
    max_x = Math.max(max_x, px);
    max_y = Math.max(max_y, py);
  }
  const left = min_x - MARGIN;
  const top = min_y - MARGIN;
  const box = [left, top, max_x - left + MARGIN, max_y - top + MARGIN];
  return { positions, viewBox: box.map((value) => value.toFixed(1)).join(" ") };
}

/** A text that changes exactly when the set of node ids or the set of from-to pairs changes. */
export function topology_key(input: LayoutInput): string {
  const ids = [...new Set(input.nodes)].sort();
  const pairs = [...new Set(input.links.map(([from, to]) => `${from}>${to}`))].sort();
  return `${ids.join(",")}|${pairs.join(",")}`;
}
