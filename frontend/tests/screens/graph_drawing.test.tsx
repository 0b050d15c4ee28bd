// How the identity graph's drawing is made: where each node stands, what hover and focus change,
// how often a drawing's topology is worked out, and how its items are split into runs that are
// drawn again only when they change.
import { act, fireEvent, render, waitFor } from "@testing-library/react";
import { useMemo } from "react";
import { describe, expect, it, vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import {
  kind_drawing,
  split_into_runs,
  to_canvas_items,
  type CanvasEdge,
  type CanvasNode,
} from "../../src/screens/graph/canvas_items";
import { GraphCanvas, useLayoutAhead } from "../../src/screens/graph/GraphCanvas";
import { layout_graph } from "../../src/screens/graph/layout";
import { status_summary } from "../../src/screens/overview/summary";
import { generate_record } from "../model/fixtures";

const sorted_topologies = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../src/screens/graph/layout", async (original) => {
  const real = await original<typeof import("../../src/screens/graph/layout")>();
  return {
    ...real,
    topology_key: (...args: Parameters<typeof real.topology_key>) => {
      sorted_topologies.count++;
      return real.topology_key(...args);
    },
  };
});

const node = (id: string, kind = "account"): CanvasNode => ({
  id,
  label: `Item ${id}`,
  kind: kind as CanvasNode["kind"],
  tone: "neutral",
  dashed: false,
});
const edge = (from: string, to: string): CanvasEdge => ({
  id: `${from}-${to}`,
  from,
  to,
  tone: "neutral",
  dashed: false,
  broken: false,
});

/** A chain a-b-c-d and a node e on its own. */
const CHAIN_NODES = [node("a"), node("b", "email"), node("c", "location"), node("d", "phone"), node("e")];
const CHAIN_EDGES = [edge("a", "b"), edge("b", "c"), edge("c", "d")];

const drawn_nodes = (container: HTMLElement) => [...container.querySelectorAll<SVGGElement>("[data-node]")];
const drawn_node = (container: HTMLElement, id: string) => container.querySelector<SVGGElement>(`[data-node="${id}"]`)!;

async function drawn(container: HTMLElement, nodes: number, edges: number) {
  await waitFor(() => {
    expect(drawn_nodes(container)).toHaveLength(nodes);
    expect(container.querySelectorAll("[data-edge]")).toHaveLength(edges);
  });
}

describe("a node of the drawing", () => {
  it("stands at its position (one decimal) through its disc, glyph and label, with no transform of its own", async () => {
    const { container } = render(<GraphCanvas label="Graph" nodes={CHAIN_NODES} edges={CHAIN_EDGES} interactive />);
    await drawn(container, 5, 3);
    const { positions } = layout_graph({
      nodes: CHAIN_NODES.map((item) => item.id),
      links: CHAIN_EDGES.map((item) => [item.from, item.to] as const),
    });
    for (const item of CHAIN_NODES) {
      const group = drawn_node(container, item.id);
      const x = positions[item.id]!.x.toFixed(1);
      const y = positions[item.id]!.y.toFixed(1);
      const radius = kind_drawing(item.kind).radius;
      expect(group.hasAttribute("transform")).toBe(false);
      const [disc, glyph, label] = [group.querySelector("circle")!, ...group.querySelectorAll("text")];
      expect([disc.getAttribute("cx"), disc.getAttribute("cy"), disc.getAttribute("r")]).toEqual([x, y, `${radius}`]);
      expect([glyph!.getAttribute("x"), glyph!.getAttribute("y")]).toEqual([x, y]);
      expect([label!.getAttribute("x"), label!.getAttribute("y")]).toEqual([x, (Number(y) + radius + 14).toFixed(1)]);
    }
  });
});

describe("hover, keyboard focus and selection", () => {
  /** What the drawing shows: the fade of the links' and the nodes' pictures, and what is drawn again on top. */
  function shown(container: HTMLElement) {
    const links = container.querySelector("[data-edge]")!.closest("svg")!;
    const nodes = container.querySelector("[data-node]")!.closest("svg")!;
    const top = [...links.parentElement!.querySelectorAll(":scope > svg")].find(
      (svg) => svg !== links && svg !== nodes,
    )!;
    const again = (selector: string) => [...top.querySelectorAll(selector)];
    return {
      links: links.getAttribute("opacity"),
      nodes: nodes.getAttribute("opacity"),
      // The copies carry no ids of their own; their labels name them.
      nodes_on_top: again("g g")
        .map((group) => group.querySelector("text:last-of-type")?.textContent)
        .sort(),
      links_on_top: again("line").length,
      emphasised: again("g g")
        .filter((group) => group.getAttribute("class")?.includes("focused"))
        .map((group) => group.querySelector("text:last-of-type")?.textContent),
    };
  }

  it.each([
    [
      "hovering b",
      (c: HTMLElement) => fireEvent.mouseOver(drawn_node(c, "b")),
      ["Item a", "Item b", "Item c"],
      2,
      ["Item b"],
    ],
    ["focusing d", (c: HTMLElement) => act(() => drawn_node(c, "d").focus()), ["Item c", "Item d"], 1, ["Item d"]],
    ["focusing e, on its own", (c: HTMLElement) => act(() => drawn_node(c, "e").focus()), ["Item e"], 0, ["Item e"]],
  ])(
    "%s fades the rest as whole pictures, draws the neighbourhood again on top, and changes nothing inside the drawn items",
    async (_, act_on, nodes_on_top, links_on_top, emphasised) => {
      const { container } = render(<GraphCanvas label="Graph" nodes={CHAIN_NODES} edges={CHAIN_EDGES} interactive />);
      await drawn(container, 5, 3);
      expect(shown(container)).toMatchObject({ links: null, nodes: null, nodes_on_top: [], links_on_top: 0 });
      const items = [...container.querySelectorAll("[data-node], [data-edge]")];
      const changed: Node[] = [];
      const watch = new MutationObserver((records) => changed.push(...records.map((record) => record.target)));
      watch.observe(container, { subtree: true, attributes: true, childList: true });
      act_on(container);
      await waitFor(() => expect(shown(container).links).toBe("0.12"));
      expect(shown(container)).toEqual({ links: "0.12", nodes: "0.2", nodes_on_top, links_on_top, emphasised });
      changed.push(...watch.takeRecords().map((record) => record.target));
      watch.disconnect();
      // Only the pictures themselves and the copies on top changed: no drawn item, nor any group
      // holding them, was touched (each such change makes the browser draw the whole picture again).
      for (const target of changed) {
        const inside = items.some((item) => item.parentNode!.contains(target));
        expect(inside && target.nodeName !== "svg").toBe(false);
      }
    },
  );

  it("the selected node's neighbourhood is shown while nothing is hovered or focused, and leaving restores it", async () => {
    const { container } = render(
      <GraphCanvas label="Graph" nodes={CHAIN_NODES} edges={CHAIN_EDGES} selectedId="c" interactive />,
    );
    await drawn(container, 5, 3);
    await waitFor(() => expect(shown(container).links).toBe("0.12"));
    expect(shown(container)).toMatchObject({ nodes: "0.2", nodes_on_top: ["Item b", "Item c", "Item d"] });
    expect(drawn_node(container, "c")).toHaveAttribute("aria-pressed", "true");
    const svg = container.querySelector("svg[aria-label='Graph']")!;
    fireEvent.mouseOver(drawn_node(container, "a"));
    expect(shown(container).nodes_on_top).toEqual(["Item a", "Item b"]);
    fireEvent.mouseLeave(svg);
    expect(shown(container).nodes_on_top).toEqual(["Item b", "Item c", "Item d"]);
  });
});

describe("the drawing's runs of items", () => {
  it("keep a focused node drawn, and focused, when nodes drawn before it leave the drawing", async () => {
    const { nodes, edges } = to_canvas_items(generate_record(150, 33), []);
    const { container, rerender } = render(<GraphCanvas label="Graph" nodes={nodes} edges={edges} interactive />);
    await waitFor(() => expect(drawn_nodes(container)).toHaveLength(nodes.length));
    const target = drawn_node(container, nodes[120]!.id);
    act(() => target.focus());
    const gone = new Set(nodes.slice(0, 3).map((item) => item.id));
    const fewer = nodes.filter((item) => !gone.has(item.id));
    rerender(
      <GraphCanvas
        label="Graph"
        nodes={fewer}
        edges={edges.filter((item) => !gone.has(item.from) && !gone.has(item.to))}
        interactive
      />,
    );
    await waitFor(() => expect(drawn_nodes(container)).toHaveLength(fewer.length));
    expect(drawn_node(container, nodes[120]!.id)).toBe(target);
    expect(document.activeElement).toBe(target);
  });
});

describe("a drawing's topology", () => {
  /** A page drawing a graph's items under one set of paths, laying its drawing out ahead as the pages do. */
  function Page({ graph, severity }: { graph: GraphRecord; severity: "high" | "low" }) {
    useLayoutAhead(graph);
    const items = useMemo(() => {
      const path = { severity, nodeIds: [graph.nodes[0]!.id], edgeIds: [] };
      return to_canvas_items(graph, [path]);
    }, [graph, severity]);
    return <GraphCanvas label="Graph" nodes={items.nodes} edges={items.edges} interactive />;
  }

  it("is sorted once for every drawing of the same items, on one page after another", async () => {
    const graph = generate_record(120, 31);
    const count = to_canvas_items(graph, []).nodes.length;
    sorted_topologies.count = 0;
    const first = render(<Page graph={graph} severity="high" />);
    await waitFor(() => expect(drawn_nodes(first.container)).toHaveLength(count));
    first.rerender(<Page graph={graph} severity="low" />);
    first.unmount();
    const second = render(<Page graph={graph} severity="low" />);
    await waitFor(() => expect(drawn_nodes(second.container)).toHaveLength(count));
    expect(sorted_topologies.count).toBe(1);
  });

  it("is worked out again when the items change it", async () => {
    const graph = generate_record(40, 32);
    const fewer = { ...graph, nodes: graph.nodes.slice(1) };
    sorted_topologies.count = 0;
    const { container, rerender } = render(<Page graph={graph} severity="high" />);
    await waitFor(() => expect(drawn_nodes(container)).toHaveLength(to_canvas_items(graph, []).nodes.length));
    const before = sorted_topologies.count;
    rerender(<Page graph={fewer} severity="high" />);
    await waitFor(() => expect(drawn_nodes(container)).toHaveLength(to_canvas_items(fewer, []).nodes.length));
    expect(sorted_topologies.count).toBeGreaterThan(before);
  });
});

describe("split_into_runs", () => {
  const item = (id: string, version = 0) => ({ id, version });
  const ids = (runs: ReturnType<typeof split_into_runs<{ id: string }>>) =>
    runs.runs.map((run) => run.items.map((entry) => entry.id).join(""));
  const seven = "abcdefg".split("").map((id) => item(id));

  it("splits items in their order into runs of the given size", () => {
    const runs = split_into_runs(seven, 3);
    expect(ids(runs)).toEqual(["abc", "def", "g"]);
    expect(runs.run_of.get("e")).toBe(runs.runs[1]!.id);
  });

  it.each([
    ["the same items", () => seven, ["abc", "def", "g"], [0, 1, 2]],
    // Another lens makes every item again, most of them with the same values.
    [
      "items made again with the same values",
      () => seven.map((entry) => item(entry.id)),
      ["abc", "def", "g"],
      [0, 1, 2],
    ],
    ["one item left out", () => seven.filter((entry) => entry.id !== "e"), ["abc", "df", "g"], [0, 2]],
    [
      "one item changed",
      () => seven.map((entry) => (entry.id === "b" ? item("b", 1) : entry)),
      ["abc", "def", "g"],
      [1, 2],
    ],
    [
      "new items, first and last",
      () => [item("x"), ...seven, item("y"), item("z")],
      ["abc", "def", "gxy", "z"],
      [0, 1],
    ],
    ["a whole run left out", () => seven.filter((entry) => !"def".includes(entry.id)), ["abc", "g"], [0, 1]],
  ])("keeps every item in its run given %s, and keeps runs whose items are the same", (_, next, expected, kept) => {
    const before = split_into_runs(seven, 3);
    const after = split_into_runs(next(), 3, before);
    expect(ids(after)).toEqual(expected);
    for (const run of after.runs) {
      const earlier = before.runs.find((entry) => entry.id === run.id);
      const index = after.runs.indexOf(run);
      if (kept.includes(index)) expect(run.items).toBe(earlier!.items);
      else expect(run.items).not.toBe(earlier?.items);
    }
    // A run that went never lends its id to a new one.
    const gone = before.runs.filter((run) => !after.runs.some((entry) => entry.id === run.id)).map((run) => run.id);
    expect(after.runs.filter((run) => gone.includes(run.id))).toEqual([]);
  });
});

describe("the Overview's summary", () => {
  it("reads each node once however many sensitive entries it names", () => {
    const graph = generate_record(2000, 5);
    let reads = 0;
    const nodes = new Proxy(graph.nodes, {
      get(target, key, receiver) {
        if (typeof key === "string" && /^\d+$/u.test(key)) reads++;
        return Reflect.get(target, key, receiver) as unknown;
      },
    });
    const sensitive = graph.nodes.slice(-400).map((entry) => ({ nodeId: entry.id, reach: 1, sensitivity: 0.8 }));
    const breakdown = { score: 10, pairs: [], sensitive, paths: [] } as unknown as Parameters<typeof status_summary>[0];
    const summary = status_summary(breakdown, { nodes, groups: [] });
    expect(summary.detail).toMatch(/^Your .+ can be reached from public profiles\.$/u);
    expect(reads).toBeLessThanOrEqual(2 * graph.nodes.length);
  });
});
