import {
  forceCenter,
  forceCollide,
  forceLink,
  forceManyBody,
  forceSimulation,
  type SimulationNodeDatum,
} from "d3-force";
import { describe, expect, it } from "vitest";
import { run_force_layout } from "../../src/screens/graph/force_layout";
import { LAYOUT_FORCES, layout_graph } from "../../src/screens/graph/layout";
import { generate_record } from "../model/fixtures";

interface SimNode extends SimulationNodeDatum {
  id: string;
}

/** The drawing's simulation as the d3-force library runs it: every force, 260 ticks, random 0.5. */
function d3_positions(seeds: readonly { x: number; y: number }[], links: readonly (readonly [number, number])[]) {
  const nodes: SimNode[] = seeds.map((seed, i) => ({ id: String(i), x: seed.x, y: seed.y }));
  forceSimulation<SimNode>(nodes)
    .randomSource(() => 0.5)
    .alpha(1)
    .alphaDecay(1 - Math.pow(0.001, 1 / 300))
    .velocityDecay(0.4)
    .force(
      "link",
      forceLink<SimNode, { source: string | SimNode; target: string | SimNode }>(
        links.map(([from, to]) => ({ source: String(from), target: String(to) })),
      )
        .id((node) => node.id)
        .distance(78)
        .strength(0.55)
        .iterations(1),
    )
    .force("charge", forceManyBody<SimNode>().strength(-300).theta(0.9))
    .force("collide", forceCollide<SimNode>(30).strength(1).iterations(1))
    .force("center", forceCenter(0, 0))
    .stop()
    .tick(260);
  return nodes.map((node) => ({ x: node.x!, y: node.y! }));
}

function ours(seeds: readonly { x: number; y: number }[], links: readonly (readonly [number, number])[]) {
  const x = Float64Array.from(seeds, (seed) => seed.x);
  const y = Float64Array.from(seeds, (seed) => seed.y);
  run_force_layout(
    { x, y, source: Int32Array.from(links, (link) => link[0]), target: Int32Array.from(links, (link) => link[1]) },
    LAYOUT_FORCES,
  );
  return seeds.map((_, i) => ({ x: x[i]!, y: y[i]! }));
}

const spiral = (count: number) =>
  Array.from({ length: count }, (_, i) => {
    const radius = 24 * Math.sqrt(i + 1);
    return { x: radius * Math.cos(i * 2.399963), y: radius * Math.sin(i * 2.399963) };
  });

describe("the drawing's force simulation", () => {
  it.each([
    ["a chain", spiral(12), Array.from({ length: 11 }, (_, i) => [i, i + 1] as const)],
    ["one node", spiral(1), []],
    ["no node", [], []],
    [
      "points on one spot, a repeated link and a lone node",
      [
        { x: 5, y: 5 },
        { x: 5, y: 5 },
        { x: 5, y: 5 },
        { x: -40, y: 12.5 },
        { x: 300, y: -200 },
      ],
      [
        [0, 3],
        [0, 3],
        [1, 3],
      ] as const,
    ],
    [
      "a dense generated graph",
      spiral(200),
      Array.from({ length: 600 }, (_, i) => [(i * 7) % 200, (i * 13 + 1) % 200] as const).filter(([a, b]) => a !== b),
    ],
  ])("gives exactly the positions of the d3-force simulation: %s", (_, seeds, links) => {
    const expected = d3_positions(seeds, links);
    const got = ours(seeds, links);
    expect(got).toHaveLength(expected.length);
    got.forEach((point, i) => {
      expect(Object.is(point.x, expected[i]!.x) && Object.is(point.y, expected[i]!.y), `node ${i}`).toBe(true);
    });
  });

  it("lays out a drawing of more than 500 nodes with the same 260 ticks as a small one", () => {
    const record = generate_record(600, 8842, 3);
    const result = layout_graph({
      nodes: record.nodes.map((node) => node.id),
      links: record.edges.map((edge) => [edge.from, edge.to]),
    });
    const collator = new Intl.Collator();
    const ids = record.nodes.map((node) => node.id).sort(collator.compare);
    const index = new Map(ids.map((id, i) => [id, i]));
    const links = record.edges
      .filter((edge) => edge.from !== edge.to)
      .sort((a, b) => collator.compare(a.from, b.from) || collator.compare(a.to, b.to))
      .map((edge) => [index.get(edge.from)!, index.get(edge.to)!] as const);
    const expected = d3_positions(spiral(ids.length), links);
    ids.forEach((id, i) => expect(result.positions[id], id).toEqual(expected[i]));
  }, 60_000);
});
