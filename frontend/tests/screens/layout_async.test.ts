import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { to_canvas_items } from "../../src/screens/graph/canvas_items";
import type { LayoutResult } from "../../src/screens/graph/layout";
import { generate_record } from "../model/fixtures";

// How often a topology is sorted into its key (the costly part of finding a layout again).
const sorted = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../src/screens/graph/layout", async (original) => {
  const real = await original<typeof import("../../src/screens/graph/layout")>();
  return {
    ...real,
    topology_key: (...args: Parameters<typeof real.topology_key>) => {
      sorted.count++;
      return real.topology_key(...args);
    },
  };
});

/** A stand-in for the layout worker: it keeps what the page posts and answers when told to. */
class HeldWorker {
  static made: HeldWorker[] = [];
  posted: unknown[] = [];
  private listeners: ((event: MessageEvent) => void)[] = [];
  constructor() {
    HeldWorker.made.push(this);
  }
  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    if (type === "message") this.listeners.push(listener);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  answer(id: number, result: LayoutResult) {
    for (const listener of this.listeners) listener({ data: { id, result } } as MessageEvent);
  }
  terminate() {}
}

async function fresh_module() {
  vi.resetModules();
  return import("../../src/screens/graph/layout_async");
}

beforeEach(() => {
  HeldWorker.made = [];
  vi.stubGlobal("Worker", HeldWorker);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const layouts = (worker: HeldWorker) => worker.posted.filter((message) => !("warm" in (message as object)));

describe("laying out a graph reply before it is checked", () => {
  it("starts the layout the checked graph then finds, without a second run or a second sort", async () => {
    const layout = await fresh_module();
    const record = generate_record(30, 5);
    sorted.count = 0;
    layout.lay_out_unchecked(JSON.parse(JSON.stringify(record)));
    const worker = HeldWorker.made[0]!;
    expect(layouts(worker)).toHaveLength(1);

    // The checked graph, and then the drawing itself (its items toned by the model), ask for the
    // same topology.
    layout.lay_out_ahead(record);
    const { nodes, edges } = to_canvas_items(record, [
      { severity: "high", nodeIds: [record.nodes[0]!.id], edgeIds: [record.edges[0]!.id] },
    ]);
    const { input, key } = layout.topology_of(nodes, edges);
    const drawn = layout.layout_graph_async(input, key);
    expect(layouts(worker)).toHaveLength(1);
    expect(sorted.count).toBe(1);
    const result: LayoutResult = { positions: {}, viewBox: "-60.0 -60.0 120.0 120.0" };
    worker.answer((worker.posted[0] as { id: number }).id, result);
    await expect(drawn).resolves.toBe(result);
  });

  const record = generate_record(6, 2);
  const node = record.nodes[0]!;
  const edge = record.edges[0]!;
  it.each<[string, unknown]>([
    ["nothing", null],
    ["a text", "graph"],
    ["nodes that are not a list", { nodes: {}, edges: [] }],
    ["no edges", { nodes: [node] }],
    ["a node without an id", { nodes: [{ ...node, id: 7 }], edges: [] }],
    ["a node without its verification", { nodes: [{ ...node, verification: null }], edges: [] }],
    ["a node that is no object", { nodes: ["a"], edges: [] }],
    ["a link with an end that is no text", { nodes: [node], edges: [{ ...edge, to: { id: node.id } }] }],
  ])("starts nothing for %s", async (_name, reply) => {
    const layout = await fresh_module();
    expect(() => layout.lay_out_unchecked(reply)).not.toThrow();
    expect(HeldWorker.made.flatMap(layouts)).toEqual([]);
  });

  it("reads only what it checked: labels and kinds of any shape do not matter", async () => {
    const layout = await fresh_module();
    const odd = { nodes: [{ ...node, label: 5, kind: null }], edges: [] } as unknown as GraphRecord;
    layout.lay_out_unchecked(odd);
    expect(layouts(HeldWorker.made[0]!)).toEqual([{ id: 1, input: { nodes: [node.id], links: [] } }]);
  });
});

describe("getting the layout worker ready", () => {
  it("exercises the worker once when asked, and only loads it otherwise", async () => {
    const layout = await fresh_module();
    layout.warm_layout_worker();
    expect(HeldWorker.made).toHaveLength(1);
    expect(HeldWorker.made[0]!.posted).toEqual([]);
    layout.warm_layout_worker({ exercise: true });
    layout.warm_layout_worker({ exercise: true });
    expect(HeldWorker.made).toHaveLength(1);
    expect(HeldWorker.made[0]!.posted).toEqual([{ warm: true }]);
  });
});
