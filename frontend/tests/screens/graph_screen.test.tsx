// The Identity graph shows only what is current: the picked scan under the chosen lens, the live
// graph in the inspector, the focus where the user left it, and a failed model with a way out.
import { act, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { build_graph_model } from "../../src/model";
import type { LensName } from "../../src/model/types";
import { to_canvas_items } from "../../src/screens/graph/canvas_items";
import GraphPage from "../../src/screens/graph/GraphPage";
import { keep_focus_on_the_page } from "../../src/ui/focus";
import { generate_record } from "../model/fixtures";
import { AT, bridge, id, routes_called, show, type Handler } from "./screen_harness";

// Model builds the test names are held until it lets them go (or fails them), so what the screen
// shows while a model is built, and after one failed, can be looked at.
const models = vi.hoisted(() => ({
  hold: (() => false) as (record: { nodes: { label: string }[] }, lens: string) => boolean,
  waiting: [] as { lens: string; go: () => void; fail: (error: unknown) => void }[],
}));
vi.mock("../../src/model", async (original) => {
  const real = await original<typeof import("../../src/model")>();
  return {
    ...real,
    build_graph_model_async: (...args: Parameters<typeof real.build_graph_model_async>) => {
      const [record, lens = "persistent"] = args;
      if (!models.hold(record, lens)) return real.build_graph_model_async(...args);
      return new Promise((resolve, reject) => {
        models.waiting.push({
          lens,
          go: () => void real.build_graph_model_async(...args).then(resolve, reject),
          fail: reject,
        });
      });
    },
  };
});

// Graph models and layouts are real work here; a busy machine must not turn waiting into failing.
configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });

let stop: () => void = () => undefined;
beforeEach(() => {
  stop = keep_focus_on_the_page();
});
afterEach(() => {
  stop();
  delete window.__LOMARIN__;
  models.hold = () => false;
  models.waiting.length = 0;
});

/** A graph with a verified seed; the first node's label names which graph it is. */
function graph(name: string, seed: number, size = 24): GraphRecord {
  const record = generate_record(size, seed);
  return {
    ...record,
    nodes: record.nodes.map((node, n) =>
      n === 0 ? { ...node, kind: "account", verification: "verified", label: name } : node,
    ),
  };
}

const is_graph = (name: string) => (record: { nodes: { label: string }[] }) => record.nodes[0]?.label === name;

const BASE: Record<string, Handler> = {
  "scans.latest": () => ({ scan: null }),
  "graph.snapshots": () => ({ snapshots: [] }),
};

const page = () => document.querySelector(".lx-page")!;
const drawing = () => screen.getByRole("group", { name: "Identity graph" });
const drawn_node = (node_id: string) =>
  document.querySelector<SVGElement>(`svg [data-node="${CSS.escape(node_id)}"][tabindex]`);
/** The ids of the links drawn red. */
const exposed_edges = () =>
  [...document.querySelectorAll("svg line[data-edge]")]
    .filter((line) => line.getAttribute("class")?.includes("exposed"))
    .map((line) => line.getAttribute("data-edge"))
    .sort();

describe("a picked scan is drawn only with its own breakdown under the chosen lens", () => {
  const live = graph("Live graph", 7);
  const saved = graph("Saved scan", 11);
  const snapshots = {
    snapshots: [
      {
        id: id(2),
        createdAt: "2026-12-02T00:00:00Z",
        score: 50,
        lensScores: { casual: 40, persistent: 50, aggregator: 60 },
      },
      { id: id(1), createdAt: AT, score: 40, lensScores: { casual: 30, persistent: 40, aggregator: 50 } },
    ],
  };
  const routes = (snapshot: Handler = () => saved): Record<string, Handler> => ({
    ...BASE,
    "graph.get": () => live,
    "graph.snapshots": () => snapshots,
    "graph.snapshots.get": snapshot,
  });
  const pick_oldest = async () => {
    const slider = await screen.findByRole("slider");
    fireEvent.change(slider, { target: { value: "0" } });
  };
  const expected_exposed = (record: GraphRecord, lens: LensName) =>
    to_canvas_items(record, build_graph_model(record, lens).breakdown.paths)
      .edges.filter((edge) => edge.tone === "exposed")
      .map((edge) => edge.id)
      .sort();

  it("marks the drawing as updating while a newly picked scan is worked out, never drawing the live graph as it", async () => {
    models.hold = is_graph("Saved scan");
    bridge({}, routes());
    show("/graph", <GraphPage />);
    await screen.findByRole("group", { name: "Identity graph" });
    await pick_oldest();
    expect(await screen.findByText("Viewing an earlier scan")).toBeInTheDocument();
    await waitFor(() => expect(models.waiting).toHaveLength(1));
    expect(screen.getByText("Updating…")).toBeInTheDocument();
    expect(page()).toHaveAttribute("aria-busy", "true");

    act(() => models.waiting[0]!.go());
    await waitFor(() => expect(screen.queryByText("Updating…")).toBeNull());
    expect(page()).not.toHaveAttribute("aria-busy");
    await waitFor(() => expect(drawn_node(saved.nodes[0]!.id)).not.toBeNull());
    expect(exposed_edges()).toEqual(expected_exposed(saved, "persistent"));
  });

  it("under a new lens says it is updating, then draws the scan's breakdown under that lens", async () => {
    models.hold = (record, lens) => is_graph("Saved scan")(record) && lens === "casual";
    bridge({}, routes());
    show("/graph", <GraphPage />);
    await pick_oldest();
    await waitFor(() => expect(drawn_node(saved.nodes[0]!.id)).not.toBeNull());
    await waitFor(() => expect(exposed_edges()).toEqual(expected_exposed(saved, "persistent")));

    await userEvent.click(screen.getByRole("radio", { name: "Casual search" }));
    await waitFor(() => expect(models.waiting).toHaveLength(1));
    expect(screen.getByText("Updating…")).toBeInTheDocument();
    expect(page()).toHaveAttribute("aria-busy", "true");

    act(() => models.waiting[0]!.go());
    await waitFor(() => expect(screen.queryByText("Updating…")).toBeNull());
    await waitFor(() => expect(exposed_edges()).toEqual(expected_exposed(saved, "casual")));
  });

  it("shows a scan that could not be worked out as failed, and draws it on a second try", async () => {
    models.hold = is_graph("Saved scan");
    bridge({}, routes());
    show("/graph", <GraphPage />);
    await screen.findByRole("group", { name: "Identity graph" });
    await pick_oldest();
    await waitFor(() => expect(models.waiting).toHaveLength(1));
    act(() => models.waiting[0]!.fail(new Error("worker gone")));

    expect(await screen.findByRole("alert")).toHaveTextContent("Something went wrong");
    // Neither the live graph nor anything else is drawn under the earlier-scan badge.
    expect(screen.queryByRole("group", { name: "Identity graph" })).toBeNull();
    expect(screen.queryByText("Updating…")).toBeNull();

    models.hold = () => false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(drawn_node(saved.nodes[0]!.id)).not.toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Viewing an earlier scan")).toBeInTheDocument();
  });

  it("says why a scan could not be read while the live graph stays drawn", async () => {
    let answer: Handler = () => {
      throw { code: "SERVICE_UNAVAILABLE", retryable: true };
    };
    bridge(
      {},
      routes((args) => answer(args)),
    );
    show("/graph", <GraphPage />);
    await screen.findByRole("group", { name: "Identity graph" });
    await pick_oldest();
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(drawing()).toBeInTheDocument();
    expect(drawn_node(live.nodes[0]!.id)).not.toBeNull();

    answer = () => saved;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(drawn_node(saved.nodes[0]!.id)).not.toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the inspector describes the live graph as fetched", () => {
  it("reads the answered change while the drawing catches up, and sends no second change", async () => {
    const before = graph("Live graph", 7);
    const target = before.nodes.find((node) => node.verification === "discovered")!;
    const after = {
      ...before,
      nodes: before.nodes.map((node) =>
        node.id === target.id ? { ...node, verification: "confirmed_by_user" as const } : node,
      ),
    };
    let current = before;
    const calls = bridge(
      {},
      {
        ...BASE,
        "graph.get": () => current,
        "graph.nodes.update": () => {
          current = after;
          return after.nodes.find((node) => node.id === target.id);
        },
      },
    );
    show("/graph", <GraphPage />);
    const user = userEvent.setup();
    await waitFor(() => expect(drawn_node(target.id)).not.toBeNull());
    // By keyboard (the drawing's zoom listens to pointer presses).
    act(() => drawn_node(target.id)!.focus());
    await user.keyboard("{Enter}");
    const inspector = await screen.findByRole("complementary", { name: "Selected item" });
    expect(within(inspector).getByText("Possible match — not confirmed")).toBeInTheDocument();

    // The drawing's model of the changed graph is held back.
    models.hold = (record) =>
      (record as GraphRecord).nodes.some((node) => node.id === target.id && node.verification === "confirmed_by_user");
    await user.click(within(inspector).getByRole("button", { name: "This is mine" }));
    await waitFor(() => expect(within(inspector).getByText("Confirmed as yours")).toBeInTheDocument());
    await waitFor(() => expect(models.waiting.length).toBeGreaterThan(0));
    expect(within(inspector).queryByRole("button", { name: "Not mine" })).toBeNull();
    // The focus stays in the panel once its pressed button went.
    expect(within(inspector).getByRole("heading", { name: target.label })).toHaveFocus();

    // Until the drawing shows the change, the group can't be changed either.
    const group = within(inspector).getByRole("combobox", { name: "Identity group" });
    expect(group).toHaveAttribute("aria-disabled", "true");
    await user.selectOptions(group, before.groups[1]!.id);
    expect(routes_called(calls, "graph.nodes.update")).toHaveLength(1);

    act(() => models.waiting.forEach((held) => held.go()));
    await waitFor(() => expect(group).not.toHaveAttribute("aria-disabled"));
    await user.selectOptions(group, before.groups[1]!.id);
    await waitFor(() => expect(routes_called(calls, "graph.nodes.update")).toHaveLength(2));
    expect(routes_called(calls, "graph.nodes.update")[1]!.args.body).toEqual({ groupId: before.groups[1]!.id });
  });

  it("Close gives the focus back to the node it described", async () => {
    const record = graph("Live graph", 7);
    bridge({}, { ...BASE, "graph.get": () => record });
    show("/graph", <GraphPage />);
    const user = userEvent.setup();
    await waitFor(() => expect(drawn_node(record.nodes[3]!.id)).not.toBeNull());
    const node = drawn_node(record.nodes[3]!.id)!;
    act(() => node.focus());
    await user.keyboard("{Enter}");
    const inspector = await screen.findByRole("complementary", { name: "Selected item" });
    await user.click(within(inspector).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("complementary", { name: "Selected item" })).toBeNull();
    await waitFor(() => expect(drawn_node(record.nodes[3]!.id)).toHaveFocus());
    expect(node).toHaveAttribute("aria-pressed", "false");
  });
});

describe("the keyboard focus on a node of a large graph", () => {
  it("stays on its node when the graph is fetched again with one new link", async () => {
    const record = graph("Live graph", 5, 220);
    const kept = record.nodes.filter((node) => node.verification !== "dismissed");
    const node_id = kept[190]!.id;
    const { client } = (bridge({}, { ...BASE, "graph.get": () => record }), show("/graph", <GraphPage />));
    await waitFor(() => expect(drawn_node(node_id)).not.toBeNull());
    const node = drawn_node(node_id)!;
    act(() => node.focus());
    expect(node).toHaveFocus();

    const link = { ...record.edges[0]!, id: id(9999), from: kept[1]!.id, to: kept[150]!.id };
    act(() => client.setQueryData(QUERY_KEYS.graph, { ...record, edges: [...record.edges, link] }));
    await waitFor(() => expect(document.querySelector(`line[data-edge="${link.id}"]`)).not.toBeNull());
    await waitFor(() => expect(screen.queryByText("Updating…")).toBeNull());
    expect(drawn_node(node_id)).toBe(node);
    expect(node).toHaveFocus();
  });

  it("moves to the drawing when its node leaves it, not to the start of the page", async () => {
    const record = graph("Live graph", 7);
    const target = record.nodes.find((node) => node.verification === "discovered")!;
    const { client } = (bridge({}, { ...BASE, "graph.get": () => record }), show("/graph", <GraphPage />));
    await waitFor(() => expect(drawn_node(target.id)).not.toBeNull());
    act(() => drawn_node(target.id)!.focus());

    const dismissed = record.nodes.map((node) =>
      node.id === target.id ? { ...node, verification: "dismissed" as const } : node,
    );
    act(() => client.setQueryData(QUERY_KEYS.graph, { ...record, nodes: dismissed }));
    await waitFor(() => expect(drawn_node(target.id)).toBeNull());
    await waitFor(() => expect(drawing()).toHaveFocus());
  });
});

describe("a model that could not be built", () => {
  it("offers Try again and keeps the lens control", async () => {
    const record = graph("Live graph", 7);
    models.hold = (_record, lens) => lens === "persistent";
    bridge({}, { ...BASE, "graph.get": () => record });
    show("/graph", <GraphPage />);
    await waitFor(() => expect(models.waiting).toHaveLength(1));
    act(() => models.waiting[0]!.fail(new Error("worker gone")));
    expect(await screen.findByRole("alert")).toHaveTextContent("Something went wrong");
    expect(screen.queryByRole("group", { name: "Identity graph" })).toBeNull();

    // Another lens builds.
    const user = userEvent.setup();
    await user.click(screen.getByRole("radio", { name: "Casual search" }));
    await waitFor(() => expect(drawn_node(record.nodes[0]!.id)).not.toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();

    // Back to the failed one: it is still failed, and a second try builds it.
    await user.click(screen.getByRole("radio", { name: "Persistent" }));
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    models.hold = () => false;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await waitFor(() => expect(drawn_node(record.nodes[0]!.id)).not.toBeNull());
    expect(screen.getByRole("radio", { name: "Persistent" })).toHaveAttribute("aria-checked", "true");
  });
});
