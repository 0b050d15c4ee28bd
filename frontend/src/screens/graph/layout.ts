import {
  forceCenter,
  forceCollide,
  forceLink,
  forceManyBody,
  forceSimulation,
  type Force,
  type SimulationNodeDatum,
} from "d3-force";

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
/** The fewest ticks a large drawing gets; it cools faster to end as cool as a small one. */
export const LAYOUT_TICKS_LARGE = 150;
/** Up to this many nodes a drawing gets every tick; beyond it the ticks shrink with the size. */
const FULL_TICKS_UP_TO = 500;
const MARGIN = 60;

interface SimNode extends SimulationNodeDatum {
  id: string;
}

const collator = new Intl.Collator();

/**
 * How many ticks a drawing of `count` nodes gets: 260 up to 500 nodes, then fewer in proportion
 * down to 150 (reached at about 870 nodes). A tick of a 1,000-node drawing costs several times one
 * of 300 nodes, while measured on generated graphs the drawings after 150 ticks have no more
 * overlapping nodes, link lengths or link crossings than after 260.
 */
export function layout_ticks(count: number): number {
  if (count <= FULL_TICKS_UP_TO) return LAYOUT_TICKS;
  return Math.max(LAYOUT_TICKS_LARGE, Math.round((LAYOUT_TICKS * FULL_TICKS_UP_TO) / count));
}

/**
 * The drawing's positions: nodes seeded on a spiral in id order, then `layout_ticks` ticks of a
 * force simulation (links, charge, collision, centering) with a constant random source, so the
 * same graph always gives the same drawing. The cooling is spread over the ticks so that every
 * drawing ends at the same temperature. Links from a node to itself are left out.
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

  const ticks = layout_ticks(nodes.length);
  // 260 ticks used to cool along a 300-tick schedule; fewer ticks follow the same schedule squeezed.
  const cooling_ticks = (ticks * 300) / LAYOUT_TICKS;
  const collide = forceCollide<SimNode>(30).strength(1).iterations(1);
  let colliding = true;
  const collisions: Force<SimNode, undefined> = Object.assign(
    (alpha: number) => {
      if (colliding) collide(alpha);
    },
    { initialize: (all: SimNode[], random: () => number) => collide.initialize(all, random) },
  );
  const simulation = forceSimulation<SimNode>(nodes)
    .randomSource(() => 0.5)
    .alpha(1)
    .alphaMin(0.001)
    .alphaDecay(1 - Math.pow(0.001, 1 / cooling_ticks))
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
    .force("collide", collisions)
    .force("center", forceCenter(0, 0))
    .stop();
  if (ticks < LAYOUT_TICKS) {
    // A large drawing: the costliest force waits while the charge still spreads the nodes widely,
    // and settles collisions in the last third (measured as well drawn, and faster).
    colliding = false;
    simulation.tick(ticks - Math.round(ticks / 3));
    colliding = true;
    simulation.tick(Math.round(ticks / 3));
  } else {
    simulation.tick(ticks);
  }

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
