import { forceCenter, forceCollide, forceLink, forceManyBody, forceSimulation, type SimulationNodeDatum } from "d3-force";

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

interface SimNode extends SimulationNodeDatum {
  id: string;
}

const collator = new Intl.Collator();

/**
 * The drawing's positions: nodes seeded on a spiral in id order, then 260 ticks of a force
 * simulation (links, charge, collision, centering) with a constant random source, so the same
 * graph always gives the same drawing. Links from a node to itself are left out.
 */
export function layout_graph(input: LayoutInput): LayoutResult {
  const ids = [...new Set(input.nodes)].sort(collator.compare);
  const nodes: SimNode[] = ids.map((id, i) => {
    const angle = i * 2.399963;
    const radius = 24 * Math.sqrt(i + 1);
    return { id, x: radius * Math.cos(angle), y: radius * Math.sin(angle) };
  });
  const present = new Set(ids);
  // In a fixed order too, so the drawing does not depend on the order the server lists edges in.
  const links = input.links
    .filter(([from, to]) => from !== to && present.has(from) && present.has(to))
    .map(([source, target]) => ({ source, target }))
    .sort((x, y) => collator.compare(x.source, y.source) || collator.compare(x.target, y.target));

  const simulation = forceSimulation<SimNode>(nodes)
    .randomSource(() => 0.5)
    .alpha(1)
    .alphaMin(0.001)
    .alphaDecay(1 - Math.pow(0.001, 1 / 300))
    .velocityDecay(0.4)
    .force(
      "link",
      forceLink<SimNode, { source: string | SimNode; target: string | SimNode }>(links)
        .id((node) => node.id)
        .distance(78)
        .strength(0.55)
        .iterations(1),
    )
    .force("charge", forceManyBody<SimNode>().strength(-300).theta(0.9))
    .force("collide", forceCollide<SimNode>(30).strength(1).iterations(1))
    .force("center", forceCenter(0, 0))
    .stop();
  simulation.tick(LAYOUT_TICKS);

  const positions: LayoutResult["positions"] = {};
  let min_x = 0;
  let min_y = 0;
  let max_x = 0;
  let max_y = 0;
  for (const node of nodes) {
    const x = node.x ?? 0;
    const y = node.y ?? 0;
    positions[node.id] = { x, y };
    min_x = Math.min(min_x, x);
    min_y = Math.min(min_y, y);
    max_x = Math.max(max_x, x);
    max_y = Math.max(max_y, y);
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
