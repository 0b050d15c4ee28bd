import { QueryClient } from "@tanstack/react-query";
import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { PAGES } from "../../src/shell/pages";
import { generate_record } from "../model/fixtures";

// Nothing is modelled or laid out here: the page only has to have asked.
const modelled: [GraphRecord, string][] = [];
vi.mock("../../src/data/graph_model", () => ({
  graph_model_for: (record: GraphRecord, lens: string) => {
    modelled.push([record, lens]);
    return new Promise(() => undefined);
  },
}));
const started = { model: 0, layout: 0 };
vi.mock("../../src/model/async", () => ({ warm_model_worker: () => (started.model += 1) }));
const laid_out: unknown[] = [];
const laid_out_unchecked: unknown[] = [];
vi.mock("../../src/screens/graph/layout_async", () => ({
  warm_layout_worker: () => (started.layout += 1),
  lay_out_ahead: (graph: unknown) => laid_out.push(graph),
  lay_out_unchecked: (reply: unknown) => laid_out_unchecked.push(reply),
}));

afterEach(() => {
  delete window.__LOMARIN__;
  modelled.length = 0;
  laid_out.length = 0;
  laid_out_unchecked.length = 0;
  started.model = started.layout = 0;
});

/** A native side that answers nothing until `release` is called: every request stays in flight. */
function held_native(record: unknown = generate_record(12, 7)) {
  const asked: string[] = [];
  const waiting: (() => void)[] = [];
  const replies: Record<string, unknown> = { "graph.get": record };
  window.__LOMARIN__ = {
    invoke: vi.fn((name: string, args?: Record<string, unknown>) => {
      const route = String(args?.route);
      if (name === "api_request") asked.push(route);
      return new Promise((resolve, reject) =>
        waiting.push(() =>
          route in replies ? resolve(replies[route]) : reject({ code: "NOT_FOUND", retryable: false }),
        ),
      );
    }),
  };
  return { asked, record: record as GraphRecord, release: () => waiting.splice(0).forEach((answer) => answer()) };
}

const entry = (path: string) => PAGES.find((page) => page.path === path)!;

describe("opening a page asks for its data before its module has loaded", () => {
  it("the Overview: the graph and everything its sections read, all at once", async () => {
    const native = held_native();
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    entry("").warm!(client);
    await waitFor(() => expect(native.asked).toHaveLength(7));
    expect(new Set(native.asked)).toEqual(
      new Set([
        "graph.get",
        "accounts.list",
        "actions.list",
        "scans.latest",
        "connections.list",
        "connections.findings.list",
        "accounts.providers",
      ]),
    );
    expect(started).toEqual({ model: 1, layout: 1 });
    expect(modelled).toEqual([]);

    native.release();
    // The model under the lens the page opens with and the drawing's layout start from the graph.
    await waitFor(() => expect(modelled).toHaveLength(1));
    expect(modelled[0]![1]).toBe("persistent");
    expect(modelled[0]![0].nodes).toHaveLength(native.record.nodes.length);
    expect(laid_out).toEqual([modelled[0]![0]]);
    expect(laid_out_unchecked).toEqual([native.record]);
  });

  it("the drawing's layout starts from the graph's reply before the reply is checked", async () => {
    const record = generate_record(12, 7);
    const broken = { ...record, nodes: record.nodes.map((node, i) => (i ? node : { ...node, firstSeenAt: "soon" })) };
    const native = held_native(broken);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    entry("graph").warm!(client);
    await waitFor(() => expect(native.asked).toEqual(["graph.get"]));
    native.release();
    await waitFor(() => expect(client.getQueryState(["graph"])?.status).toBe("error"));
    // Begun from the reply as it came; the failed check then stops the model and the checked layout.
    expect(laid_out_unchecked).toEqual([broken]);
    expect(laid_out).toEqual([]);
    expect(modelled).toEqual([]);
  });

  it.each(["graph", "paths", "fixes"])("%s: the graph and its model", async (path) => {
    const native = held_native();
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    entry(path).warm!(client);
    await waitFor(() => expect(native.asked).toEqual(["graph.get"]));
    native.release();
    await waitFor(() => expect(modelled).toHaveLength(1));
    expect(laid_out).toHaveLength(1);
  });

  it("a page without the graph asks for nothing early", () => {
    expect(entry("settings").warm).toBeUndefined();
  });
});
