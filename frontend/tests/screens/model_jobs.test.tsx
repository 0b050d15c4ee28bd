import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { build_graph_model } from "../../src/model";
import type { ModelJob } from "../../src/model/jobs";
import FixesPage from "../../src/screens/fixes/FixesPage";
import PathsPage from "../../src/screens/fixes/PathsPage";
import { BASE, seeded, serve, show } from "./model_pages";

// The screens' graph jobs (simulation, breaking fixes) are held here until a test lets them go,
// so what a screen shows while one runs, and after one fails, can be looked at.
const held = vi.hoisted(() => ({
  hold: new Set<string>(),
  waiting: [] as { job: { kind: string }; go: () => void; fail: (error: unknown) => void }[],
}));

vi.mock("../../src/model/async", async (original) => {
  const real = await original<typeof import("../../src/model/async")>();
  return {
    ...real,
    run_model_job: (job: ModelJob) => {
      if (!held.hold.has(job.kind)) return real.run_model_job(job);
      return new Promise((resolve, reject) => {
        held.waiting.push({
          job,
          go: () => void real.run_model_job(job).then(resolve, reject),
          fail: reject,
        });
      });
    },
  };
});

const layout_calls = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../src/screens/graph/layout_async", async (original) => {
  const real = await original<typeof import("../../src/screens/graph/layout_async")>();
  return {
    ...real,
    layout_graph_async: (...args: Parameters<typeof real.layout_graph_async>) => {
      layout_calls.count += 1;
      return real.layout_graph_async(...args);
    },
  };
});

beforeEach(() => {
  held.hold.clear();
  held.waiting.length = 0;
  layout_calls.count = 0;
});

// Graph models and layouts are real work here; a busy machine must not turn waiting into failing.

afterEach(() => {
  delete window.__LOMARIN__;
});

const outcome_lines = () => screen.queryByText(/exposure paths? breaks?/u);

describe("the simulator never shows an earlier or failed simulation as the current one", () => {
  it("says it is simulating while a new selection runs, then shows that selection's outcome", async () => {
    const record = seeded();
    const fixes = build_graph_model(record, "persistent").fixes;
    serve({ ...BASE, "graph.get": record });
    show(<FixesPage query={{ select: fixes[0]!.id }} />);
    await waitFor(() => expect(outcome_lines()).not.toBeNull());

    held.hold.add("simulate");
    await userEvent.click(screen.getAllByRole("checkbox")[1]!);
    const simulator = screen.getByRole("complementary", { name: "Simulation" });
    expect(within(simulator).getByRole("status")).toHaveTextContent("Simulating…");
    expect(outcome_lines()).toBeNull();
    expect(simulator).toHaveAttribute("aria-busy", "true");

    act(() => held.waiting.forEach((entry) => entry.go()));
    await waitFor(() => expect(outcome_lines()).not.toBeNull());
    expect(simulator).not.toHaveAttribute("aria-busy");
  });

  it("shows why a simulation failed instead of a result of nothing breaking", async () => {
    const record = seeded();
    const fixes = build_graph_model(record, "persistent").fixes;
    serve({ ...BASE, "graph.get": record });
    held.hold.add("simulate");
    show(<FixesPage query={{ select: fixes[0]!.id }} />);
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    act(() => held.waiting[0]!.fail(new Error("worker gone")));
    const simulator = screen.getByRole("complementary", { name: "Simulation" });
    expect(await within(simulator).findByRole("alert")).toHaveTextContent("Something went wrong on Lomarin’s side.");
    expect(outcome_lines()).toBeNull();
  });

  it("lays the simulated drawing out once, not again whenever the page renders", async () => {
    serve({ ...BASE, "graph.get": seeded() });
    const client = show(<FixesPage query={{ select: null }} />);
    const drawing = await screen.findByRole("img", { name: "Simulated graph" });
    await waitFor(() => expect(drawing.querySelectorAll("[data-node]").length).toBeGreaterThan(0));
    const before = layout_calls.count;
    // Something else on the page changes (the actions list), so the simulator renders again.
    await act(async () => {
      client.setQueryData(QUERY_KEYS.actions, []);
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(layout_calls.count).toBe(before);
  });
});

describe("the paths' fix chips belong to the lens shown", () => {
  it("shows no chips of the earlier lens while the new lens's breaking fixes are worked out", async () => {
    serve({ ...BASE, "graph.get": seeded() });
    show(<PathsPage />);
    await screen.findAllByText("Breaks with:");
    held.hold.add("breaking");
    screen.getByRole("radio", { name: "Persistent" }).focus();
    await userEvent.keyboard("{ArrowRight}");
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    expect(held.waiting[0]!.job).toMatchObject({ kind: "breaking", lens: "aggregator" });
    expect(screen.queryByText("Breaks with:")).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("Updating…");

    act(() => held.waiting[0]!.fail(new Error("worker gone")));
    expect(await screen.findByRole("alert")).toHaveTextContent("Something went wrong on Lomarin’s side.");
    expect(screen.queryByText("Breaks with:")).toBeNull();
  });
});
