import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { build_graph_model } from "../../src/model";
import type { ModelJob } from "../../src/model/jobs";
import { path_key } from "../../src/model/jobs";
import FixesPage from "../../src/screens/fixes/FixesPage";
import PathsPage from "../../src/screens/fixes/PathsPage";
import { BASE, seeded, serve, show } from "./model_pages";

// How much of the work behind the Exposure paths and Fixes screens runs again on the page's
// thread: describing a path for its row, and generating every candidate fix of the live graph.

const held = vi.hoisted(() => ({
  hold: new Set<string>(),
  waiting: [] as { job: { kind: string }; go: () => void }[],
}));

vi.mock("../../src/model/async", async (original) => {
  const real = await original<typeof import("../../src/model/async")>();
  return {
    ...real,
    run_model_job: (job: ModelJob) => {
      if (!held.hold.has(job.kind)) return real.run_model_job(job);
      return new Promise((resolve, reject) => {
        held.waiting.push({ job, go: () => void real.run_model_job(job).then(resolve, reject) });
      });
    },
  };
});

const calls = vi.hoisted(() => ({ described: new Map<string, number>(), candidates: 0 }));
vi.mock("../../src/model/linkability", async (original) => {
  const real = await original<typeof import("../../src/model/linkability")>();
  return {
    ...real,
    describe_path: (...args: Parameters<typeof real.describe_path>) => {
      const id = args[1].id;
      calls.described.set(id, (calls.described.get(id) ?? 0) + 1);
      return real.describe_path(...args);
    },
    list_fixes: (...args: Parameters<typeof real.list_fixes>) => {
      calls.candidates += 1;
      return real.list_fixes(...args);
    },
  };
});

beforeEach(() => {
  held.hold.clear();
  held.waiting.length = 0;
  calls.described.clear();
  calls.candidates = 0;
});

afterEach(() => {
  delete window.__LOMARIN__;
});

const UUID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// Large enough that the top fixes break some of its paths and leave others alone.
const SIZE_WITH_UNBROKEN_PATHS = 80;

describe("Exposure paths: the breaking fixes arriving", () => {
  it("redraw only the entries that get chips; the others are not described again", async () => {
    const record = seeded(SIZE_WITH_UNBROKEN_PATHS);
    const model = build_graph_model(record, "persistent");
    serve({ ...BASE, "graph.get": record });
    held.hold.add("breaking");
    show(<PathsPage />);
    await screen.findByRole("heading", { level: 1, name: "Exposure paths" });
    await waitFor(() => expect(held.waiting).toHaveLength(1));
    const paths = model.breakdown.paths;
    const list = document.querySelector("main ol, ol")!;
    await waitFor(() => expect(list.children).toHaveLength(paths.length));
    const before = new Map(calls.described);
    for (const path of paths) expect(before.get(path.id)).toBeGreaterThan(0);

    act(() => held.waiting[0]!.go());
    await screen.findAllByText("Breaks with:");
    const entries = [...list.children] as HTMLElement[];
    const with_chips = entries.map((entry) => within(entry).queryByText("Breaks with:") !== null);
    // The fixture has paths both with and without chips.
    expect(with_chips).toContain(true);
    expect(with_chips).toContain(false);
    // Ids shared by two walks of one edge list count for both rows; only rows whose every
    // walk stays without chips must not be described again.
    const chip_ids = new Set(paths.filter((_, n) => with_chips[n]).map((path) => path.id));
    for (const path of paths) {
      if (chip_ids.has(path.id)) continue;
      expect(calls.described.get(path.id), `path ${path_key(path)}`).toBe(before.get(path.id));
    }
    expect(paths.some((path) => chip_ids.has(path.id) && calls.described.get(path.id)! > before.get(path.id)!)).toBe(
      true,
    );
  });
});

describe("Fixes: the done actions' progress", () => {
  it("generates no candidate fixes while no done action needs them", async () => {
    const record = seeded();
    serve({ ...BASE, "graph.get": record });
    show(<FixesPage query={{ select: null }} />);
    await screen.findByRole("list", { name: "Fixes" });
    await screen.findByRole("heading", { name: "Simulation" });
    expect(screen.queryByRole("region", { name: "Done" })).toBeNull();
    expect(calls.candidates).toBe(0);
  });

  it("checks a done action against the candidate fixes once there is one", async () => {
    const record = seeded();
    const fix = build_graph_model(record, "persistent").fixes[0]!;
    serve({
      ...BASE,
      "graph.get": record,
      "scans.latest": {
        scan: {
          id: UUID(9),
          status: "completed",
          trigger: "manual",
          startedAt: "2026-01-02T00:00:00Z",
          finishedAt: "2026-01-03T00:00:00Z",
          score: 40,
          errorCode: null,
        },
      },
      "actions.list": {
        actions: [
          {
            id: UUID(1),
            fixId: fix.id,
            kind: fix.kind,
            title: fix.title,
            estimatedDelta: fix.delta,
            status: "completed",
            createdAt: "2026-01-01T00:00:00Z",
            updatedAt: "2026-01-01T00:00:00Z",
          },
        ],
      },
    });
    show(<FixesPage query={{ select: null }} />);
    const done = await screen.findByRole("region", { name: "Done" });
    expect(await within(done).findByText("Still found in the last scan")).toBeInTheDocument();
    expect(calls.candidates).toBeGreaterThan(0);
  });
});
