import { afterEach, describe, expect, it, vi } from "vitest";
import { build_graph_model } from "../../src/model";
import { model_worker_answerer, perform_model_job, type ModelRequest } from "../../src/model/jobs";
import { generate_record } from "./fixtures";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("build_graph_model_async", () => {
  const record = generate_record(40, 12);

  it("builds on the calling thread where there is no worker", async () => {
    vi.stubGlobal("Worker", undefined);
    const { build_graph_model_async } = await import("../../src/model/async");
    expect(await build_graph_model_async(record, "casual")).toEqual(build_graph_model(record, "casual"));
  });

  /** A worker that runs the real worker's side, copying messages both ways as a real one does. */
  function fake_workers(posted: ModelRequest[] = []) {
    return class FakeWorker extends EventTarget {
      readonly answer = model_worker_answerer();
      postMessage(message: ModelRequest) {
        posted.push(message);
        const request = structuredClone(message);
        queueMicrotask(() => {
          const reply = structuredClone(this.answer(request));
          this.dispatchEvent(new MessageEvent("message", { data: reply }));
        });
      }
      terminate() {}
    };
  }

  it("hands the request to a worker and answers each caller with its own model", async () => {
    const posted: ModelRequest[] = [];
    vi.stubGlobal("Worker", fake_workers(posted));
    const { build_graph_model_async } = await import("../../src/model/async");
    const [a, b] = await Promise.all([build_graph_model_async(record, "casual"), build_graph_model_async(record)]);
    expect(posted).toHaveLength(2);
    expect(a).toEqual(build_graph_model(record, "casual"));
    expect(b.breakdown.lens).toBe("persistent");
    // The graph is not sent back: the model holds the caller's own record.
    expect(a.graph).toBe(record);
  });

  it("sends a worker each record once, and answers alike when the worker holds it or has let it go", async () => {
    const posted: ModelRequest[] = [];
    vi.stubGlobal("Worker", fake_workers(posted));
    const { run_model_job } = await import("../../src/model/async");
    const records = [generate_record(30, 1), generate_record(30, 2), generate_record(30, 3)];
    const model = build_graph_model(records[0]!, "persistent");
    const actions = model.fixes[0]!.actions;
    // One after another, so that the first worker is idle and takes every job.
    const order = [0, 0, 0, 1, 0, 2, 2, 0, 1];
    for (const index of order) {
      const job = { kind: "simulate", record: records[index]!, lens: "persistent", actions } as const;
      expect(await run_model_job(job)).toEqual(perform_model_job(job));
    }
    expect(posted).toHaveLength(order.length);
    expect(posted.every((request) => !("record" in request.job))).toBe(true);
    // Sent in full: the first time, and again after two other records pushed it out.
    expect(posted.map((request) => request.record.text !== null)).toEqual([
      true,
      false,
      false,
      true,
      false,
      true,
      false,
      true,
      true,
    ]);
  });

  it("gives a job to an idle worker that holds its record rather than sending the record again", async () => {
    const posted: ModelRequest[] = [];
    vi.stubGlobal("Worker", fake_workers(posted));
    const { run_model_job } = await import("../../src/model/async");
    const [first, second] = [generate_record(30, 1), generate_record(30, 2)];
    const actions = build_graph_model(first, "persistent").fixes[0]!.actions;
    const job = (record: typeof first) => ({ kind: "simulate", record, lens: "persistent", actions }) as const;
    // At once, so that two workers start: the first takes `second`, the other `first`.
    await Promise.all([run_model_job(job(second)), run_model_job(job(first))]);
    expect(posted.map((request) => request.record.text !== null)).toEqual([true, true]);
    // Both idle now; the job on `first` goes to the worker that has it.
    expect(await run_model_job(job(first))).toEqual(perform_model_job(job(first)));
    expect(posted[2]!.record).toEqual({ ref: posted[1]!.record.ref, text: null });
  });

  it("writes a new record's text in a task after the one that asked for the model", async () => {
    const posted: ModelRequest[] = [];
    vi.stubGlobal("Worker", fake_workers(posted));
    const { run_model_job } = await import("../../src/model/async");
    const fresh = generate_record(30, 3);
    const done = run_model_job({ kind: "model", record: fresh, lens: "persistent" });
    expect(posted).toHaveLength(0);
    await done;
    expect(posted.at(-1)!.record.text).toBe(JSON.stringify(fresh));
  });

  it("sends a new record once to a worker asked for it twice before it was written", async () => {
    const posted: ModelRequest[] = [];
    vi.stubGlobal("navigator", { hardwareConcurrency: 2 });
    vi.stubGlobal("Worker", fake_workers(posted));
    const { run_model_job } = await import("../../src/model/async");
    const fresh = generate_record(30, 4);
    const jobs = (["persistent", "casual"] as const).map((lens) => ({ kind: "model", record: fresh, lens }) as const);
    const results = await Promise.all(jobs.map((job) => run_model_job(job)));
    expect(results).toEqual(jobs.map((job) => perform_model_job(job)));
    expect(posted.map((request) => request.record.text !== null)).toEqual([true, false]);
  });

  it("sends nothing to a worker that failed before its request was written, and runs the job here", async () => {
    const posted: ModelRequest[] = [];
    const started: EventTarget[] = [];
    const Base = fake_workers(posted);
    vi.stubGlobal(
      "Worker",
      class extends Base {
        constructor() {
          super();
          started.push(this);
        }
      },
    );
    // The later task falls back to a zero timer, so a longer timer runs after it.
    vi.stubGlobal("MessageChannel", undefined);
    const { run_model_job } = await import("../../src/model/async");
    const job = { kind: "model", record: generate_record(30, 5), lens: "persistent" } as const;
    const done = run_model_job(job);
    started[0]!.dispatchEvent(new Event("error"));
    expect(await done).toEqual(perform_model_job(job));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(posted).toHaveLength(0);
  });

  it("finishes waiting requests here when the worker fails to start", async () => {
    class BrokenWorker extends EventTarget {
      postMessage() {
        queueMicrotask(() => this.dispatchEvent(new Event("error")));
      }
      terminate() {}
    }
    vi.stubGlobal("Worker", BrokenWorker);
    const { build_graph_model_async } = await import("../../src/model/async");
    expect(await build_graph_model_async(record)).toEqual(build_graph_model(record));
  });
});

describe("ranking a graph whose search runs out of its budget", () => {
  it("is done in one job, replaying the one search, when the ids are unique", async () => {
    const dense = generate_record(70, 5, 16);
    const { model_or_outline, search_exhausted, to_identity_graph } = await import("../../src/model");
    expect(search_exhausted(to_identity_graph(dense), "persistent")).toBe(true);
    const reply = model_or_outline(dense, "persistent");
    expect("model" in reply && reply.model).toEqual(build_graph_model(dense, "persistent"));
  });

  it("is done in slices, merged into exactly the whole model's fixes, when an id repeats", async () => {
    // A repeated edge id: the search cannot be replayed, so every fix is scored in full.
    const dense = generate_record(70, 5, 16);
    const repeated = { ...dense, edges: [...dense.edges, { ...dense.edges[0]!, to: dense.nodes[5]!.id }] };
    const { model_or_outline, search_exhausted, to_identity_graph } = await import("../../src/model");
    expect(search_exhausted(to_identity_graph(repeated), "persistent")).toBe(true);
    expect("outline" in model_or_outline(repeated, "persistent")).toBe(true);
    vi.stubGlobal("Worker", undefined);
    const { build_graph_model_async } = await import("../../src/model/async");
    expect(await build_graph_model_async(repeated, "persistent")).toEqual(build_graph_model(repeated, "persistent"));
  });
});
