import { afterEach, describe, expect, it, vi } from "vitest";
import { build_graph_model } from "../../src/model";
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
      postMessage(message: { id: number; record: typeof record; lens: "casual" | "persistent" }) {
        posted.push(message);
        queueMicrotask(() => {
          const reply = { id: message.id, model: build_graph_model(message.record, message.lens) };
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
