import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { StartActionBody } from "../../src/contract/records";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { build_graph_model } from "../../src/model";
import FixesPage from "../../src/screens/fixes/FixesPage";
import GraphPage from "../../src/screens/graph/GraphPage";
import PathsPage from "../../src/screens/fixes/PathsPage";
import OverviewPage from "../../src/screens/overview/OverviewPage";
import { to_canvas_items } from "../../src/screens/graph/canvas_items";
import { GraphCanvas } from "../../src/screens/graph/GraphCanvas";
import { generate_record } from "../model/fixtures";

// Graph models and layouts are real work here; a busy machine must not turn waiting into failing.

afterEach(() => {
  delete window.__LOMARIN__;
});

/** A graph with a verified seed, exposure paths and ranked fixes under every lens. */
function seeded(label_of_first = "Node 0"): GraphRecord {
  const record = generate_record(20, 7);
  return {
    ...record,
    nodes: record.nodes.map((node, n) =>
      n === 0 ? { ...node, kind: "account", verification: "verified", label: label_of_first } : node,
    ),
  };
}

type Reply = unknown | ((args: Record<string, unknown>) => unknown);

function serve(replies: Record<string, Reply>) {
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (name !== "api_request") return null;
    const reply = replies[args!.route as string];
    if (reply === undefined) throw { code: "NOT_FOUND", retryable: false };
    return typeof reply === "function" ? reply(args!) : reply;
  });
  window.__LOMARIN__ = { invoke };
  return invoke;
}

const BASE: Record<string, Reply> = {
  "scans.latest": { scan: null },
  "actions.list": { actions: [] },
  "accounts.list": { accounts: [] },
  "accounts.providers": { providers: [] },
  "connections.list": { browsers: [], mailboxes: [] },
  "connections.findings.list": { findings: [] },
  "graph.snapshots": { snapshots: [] },
};

function show(ui: ReactNode, path = "/") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/" element={ui} />
          <Route path="/fixes" element={ui} />
          <Route path="/graph" element={<h1>Graph page</h1>} />
        </Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
  return client;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe("a screen keeps what the user is looking at while its model is rebuilt", () => {
  it("Overview: the lens radio keeps the focus and the gauge and preview stay mounted", async () => {
    serve({ ...BASE, "graph.get": seeded() });
    show(<OverviewPage />);
    const persistent = await screen.findByRole("radio", { name: "Persistent" });
    const gauge = screen.getByRole("img", { name: /^Linkability/u });
    const preview = await screen.findByRole("button", { name: "Identity graph preview" });
    persistent.focus();
    await userEvent.keyboard("{ArrowRight}");
    const aggregator = screen.getByRole("radio", { name: "Data aggregator" });
    expect(aggregator).toHaveAttribute("aria-checked", "true");
    await waitFor(() => expect(document.querySelector("[aria-busy=true]")).toBeNull());
    expect(document.activeElement).toBe(aggregator);
    expect(screen.getByRole("img", { name: /^Linkability/u })).toBe(gauge);
    expect(screen.getByRole("button", { name: "Identity graph preview" })).toBe(preview);
  });

  it("Overview: a fix started before the graph changes still reads Started when the call succeeds", async () => {
    const record = seeded();
    const started = deferred<unknown>();
    serve({ ...BASE, "graph.get": record, "actions.start": () => started.promise });
    const client = show(<OverviewPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Start fix" }));
    // New graph data arrives while the call is in flight (a scan finished): a new model is built.
    const renamed = record.nodes.map((node, n) => (n === 19 ? { ...node, label: "Node 19, renamed" } : node));
    act(() => client.setQueryData(QUERY_KEYS.graph, { ...record, nodes: renamed }));
    // Let the page take the new data in (its notification comes on a timer) before the reply lands.
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    const fix = build_graph_model(record, "persistent").fixes[0]!;
    act(() =>
      started.resolve({
        id: "00000000-0000-4000-8000-000000000001",
        fixId: fix.id,
        kind: fix.kind,
        title: fix.title,
        status: "in_progress",
        estimatedDelta: fix.delta,
        createdAt: "2026-12-01T00:00:00Z",
        updatedAt: "2026-12-01T00:00:00Z",
      }),
    );
    const done = await screen.findByRole("button", { name: "Started" });
    expect(done).toBeDisabled();
  });

  it("Identity graph: the lens radio keeps the focus and the drawing stays mounted", async () => {
    serve({ ...BASE, "graph.get": seeded() });
    show(<GraphPage />);
    const drawing = await screen.findByRole("group", { name: "Identity graph" });
    screen.getByRole("radio", { name: "Persistent" }).focus();
    await userEvent.keyboard("{ArrowLeft}");
    const casual = screen.getByRole("radio", { name: "Casual search" });
    await waitFor(() => expect(casual).toHaveAttribute("aria-checked", "true"));
    await waitFor(() => expect(document.querySelector("[aria-busy=true]")).toBeNull());
    expect(document.activeElement).toBe(casual);
    expect(screen.getByRole("group", { name: "Identity graph" })).toBe(drawing);
  });
});

describe("a failed background refresh keeps a loaded screen", () => {
  const screens: [string, () => ReactNode, string][] = [
    ["Overview", () => <OverviewPage />, "Recommended fix"],
    ["Identity graph", () => <GraphPage />, "Everything"],
    ["Exposure paths", () => <PathsPage />, "Exposure paths"],
    ["Fixes", () => <FixesPage query={{ select: null }} />, "Simulation"],
  ];
  it.each(screens)("%s: keeps the data, says the refresh failed and tries again", async (_name, ui, kept) => {
    const record = seeded();
    let failing = false;
    const invoke = serve({
      ...BASE,
      "graph.get": () => (failing ? Promise.reject({ code: "NETWORK_UNAVAILABLE", retryable: true }) : record),
    });
    const client = show(ui());
    expect(await screen.findAllByText(kept)).not.toHaveLength(0);
    failing = true;
    await act(() => client.refetchQueries({ queryKey: QUERY_KEYS.graph }));
    const notice = await screen.findByText(/Couldn’t refresh, so this may be out of date\./u);
    expect(notice).toHaveTextContent("Lomarin can’t connect right now.");
    expect(screen.getAllByText(kept)).not.toHaveLength(0);
    expect(screen.queryByRole("alert")).toBeNull();

    failing = false;
    const calls = invoke.mock.calls.filter(([, args]) => args?.route === "graph.get").length;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByText(/Couldn’t refresh/u)).toBeNull());
    expect(invoke.mock.calls.filter(([, args]) => args?.route === "graph.get").length).toBe(calls + 1);
  });

  it("Overview: a failed account list is shown as such, not as having no account", async () => {
    let failing = true;
    serve({
      ...BASE,
      "graph.get": { ...seeded(), nodes: seeded().nodes.map((node) => ({ ...node, verification: "discovered" })) },
      "accounts.list": () =>
        failing ? Promise.reject({ code: "SERVICE_UNAVAILABLE", retryable: true }) : BASE["accounts.list"],
    });
    show(<OverviewPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable.");
    expect(screen.queryByText("Start with an account you own")).toBeNull();
    failing = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Start with an account you own" })).toBeInTheDocument();
  });
});

describe("the Overview preview and the simulator's drawing are one control each", () => {
  it("the preview is one button that opens the graph; its nodes are no Tab stops", async () => {
    serve({ ...BASE, "graph.get": seeded() });
    show(<OverviewPage />);
    const preview = await screen.findByRole("button", { name: "Identity graph preview" });
    await waitFor(() => expect(preview.querySelectorAll("[data-node]").length).toBeGreaterThan(0));
    expect(within(preview).queryAllByRole("button")).toHaveLength(0);
    expect(preview.querySelectorAll("[tabindex]")).toHaveLength(0);
    expect(preview).toHaveAttribute("tabindex", "0");
    preview.focus();
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByRole("heading", { name: "Graph page" })).toBeInTheDocument();
  });

  it("the simulated graph is one picture with no Tab stop inside", async () => {
    const record = seeded();
    const fix = build_graph_model(record, "persistent").fixes[0]!;
    serve({ ...BASE, "graph.get": record });
    show(<FixesPage query={{ select: fix.id }} />, "/fixes");
    const drawing = await screen.findByRole("img", { name: "Simulated graph" });
    await waitFor(() => expect(drawing.querySelectorAll("[data-node]").length).toBeGreaterThan(0));
    expect(drawing.querySelectorAll("[tabindex], [role=button]")).toHaveLength(0);
    expect(drawing).not.toHaveAttribute("tabindex");
  });
});

describe("request bodies within their record", () => {
  it("starts a fix whose title holds a 300-character label with a title of at most 200", async () => {
    const long = `${"Ünïcödé ".repeat(37)}👩‍👩‍👧`;
    expect(long.length).toBeGreaterThan(300);
    const record = seeded(long);
    const fixes = build_graph_model(record, "persistent").fixes;
    const fix = fixes.find((candidate) => candidate.title.includes(long))!;
    expect(fix).toBeDefined();
    const invoke = serve({
      ...BASE,
      "graph.get": record,
      "actions.start": (args: Record<string, unknown>) => ({
        ...(args.body as object),
        id: "00000000-0000-4000-8000-000000000001",
        status: "in_progress",
        createdAt: "2026-12-01T00:00:00Z",
        updatedAt: "2026-12-01T00:00:00Z",
      }),
    });
    show(<FixesPage query={{ select: fix.id }} />, "/fixes");
    await userEvent.click(await screen.findByRole("button", { name: "Start fix" }));
    await waitFor(() => expect(invoke.mock.calls.some(([, args]) => args?.route === "actions.start")).toBe(true));
    const body = invoke.mock.calls.find(([, args]) => args?.route === "actions.start")![1]!.body as {
      title: string;
    };
    expect(StartActionBody.safeParse(body).success).toBe(true);
    expect(body.title.length).toBeLessThanOrEqual(200);
    expect(body.title.endsWith("…")).toBe(true);
    expect(fix.title.startsWith(body.title.slice(0, -1))).toBe(true);
  });
});

describe("a long list keeps its rows when the model is rebuilt", () => {
  it("Fixes: the simulated graph is drawn once the list is complete and stays through a rebuilt model", async () => {
    const first = generate_record(160, 7);
    first.nodes[0] = { ...first.nodes[0]!, kind: "account", verification: "verified" };
    const second = generate_record(200, 7);
    second.nodes[0] = { ...second.nodes[0]!, kind: "account", verification: "verified" };
    const counts = [first, second].map((record) => build_graph_model(record, "persistent").fixes.length);
    expect(counts[0]).toBeGreaterThan(60);
    expect(counts[1]).toBeGreaterThan(counts[0]!);
    let record = first;
    serve({ ...BASE, "graph.get": () => record });
    const client = show(<FixesPage query={{ select: null }} />, "/fixes");
    const drawing = await screen.findByRole("img", { name: "Simulated graph" });
    const list = screen.getByRole("list", { name: "Fixes" });
    // Not before the last batch of rows.
    expect(list.children).toHaveLength(counts[0]!);
    record = second;
    await act(() => client.invalidateQueries({ queryKey: QUERY_KEYS.graph }));
    await waitFor(() => expect(list.children).toHaveLength(counts[1]!));
    expect(drawing.isConnected).toBe(true);
    expect(screen.getByRole("img", { name: "Simulated graph" })).toBe(drawing);
  });

  it("Exposure paths: a new lens never cuts the list back to its first batch", async () => {
    const record = generate_record(160, 7);
    record.nodes[0] = { ...record.nodes[0]!, kind: "account", verification: "verified" };
    const persistent = build_graph_model(record, "persistent").breakdown.paths.length;
    const aggregator = build_graph_model(record, "aggregator").breakdown.paths.length;
    expect(Math.min(persistent, aggregator)).toBeGreaterThan(40);
    serve({ ...BASE, "graph.get": record });
    show(<PathsPage />);
    await screen.findAllByText("Breaks with:");
    const list = document.querySelector("ol")!;
    await waitFor(() => expect(list.children).toHaveLength(persistent));
    let fewest = persistent;
    const watch = new MutationObserver(() => {
      fewest = Math.min(fewest, list.children.length);
    });
    watch.observe(list, { childList: true });
    screen.getByRole("radio", { name: "Persistent" }).focus();
    await userEvent.keyboard("{ArrowRight}");
    await waitFor(() => expect(list.children).toHaveLength(aggregator));
    watch.disconnect();
    expect(fewest).toBeGreaterThanOrEqual(Math.min(persistent, aggregator));
  });
});

describe("texts in a drawing", () => {
  it("a picture too small to read leaves out the labels; the zoomable drawing keeps them", async () => {
    const record = generate_record(300, 7);
    const { nodes, edges } = to_canvas_items(record, []);
    const { container, rerender } = render(
      <GraphCanvas label="Small picture" nodes={nodes} edges={edges} height={260} />,
    );
    await waitFor(() => expect(container.querySelectorAll("[data-node]")).toHaveLength(nodes.length), {
      timeout: 20_000,
    });
    expect(container.querySelectorAll("text")).toHaveLength(0);
    rerender(<GraphCanvas label="Small picture" nodes={nodes} edges={edges} height={260} interactive />);
    await waitFor(() => expect(container.querySelectorAll("text")).toHaveLength(2 * nodes.length));
    expect(screen.getByRole("button", { name: /Node 0\b/u })).toBeInTheDocument();
  });
});
