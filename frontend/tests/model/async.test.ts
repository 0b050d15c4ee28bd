import { afterEach, describe, expect, it, vi } from "vitest";
import { build_graph_model } from "../../src/model";
import { perform_model_job, type ModelJob } from "../../src/model/jobs";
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

  it("hands the request to a worker and answers each caller with its own model", async () => {
    const posted: unknown[] = [];
    class FakeWorker extends EventTarget {
      // Copies both ways, as a real worker's messages are.
      postMessage(message: { id: number; job: ModelJob }) {
        posted.push(message);
        const { id, job } = structuredClone(message);
        queueMicrotask(() => {
          const reply = structuredClone({ id, result: perform_model_job(job) });
          this.dispatchEvent(new MessageEvent("message", { data: reply }));
        });
      }
      terminate() {}
    }
    vi.stubGlobal("Worker", FakeWorker);
    const { build_graph_model_async } = await import("../../src/model/async");
    const [a, b] = await Promise.all([build_graph_model_async(record, "casual"), build_graph_model_async(record)]);
    expect(posted).toHaveLength(2);
    expect(a).toEqual(build_graph_model(record, "casual"));
    expect(b.breakdown.lens).toBe("persistent");
    // The graph is not sent back: the model holds the caller's own record.
    expect(a.graph).toBe(record);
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
  }, 60_000);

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
  }, 60_000);
});
