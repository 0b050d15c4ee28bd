import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { topology_key, type LayoutInput } from "../../src/screens/graph/layout";
import OverviewPage from "../../src/screens/overview/OverviewPage";
import { generate_record } from "../model/fixtures";

// The model never finishes here, so anything laid out was started from the graph's data alone.
vi.mock("../../src/model/async", () => ({
  build_graph_model_async: () => new Promise(() => undefined),
  run_model_job: () => new Promise(() => undefined),
}));
// The layout worker keeps what it is asked and never answers.
const laid_out: LayoutInput[] = [];
class HeldLayoutWorker {
  addEventListener() {}
  postMessage(message: { input?: LayoutInput }) {
    if (message.input) laid_out.push(message.input);
  }
  terminate() {}
}

beforeEach(() => {
  vi.stubGlobal("Worker", HeldLayoutWorker);
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__LOMARIN__;
});

describe("the Overview's drawing", () => {
  it("is laid out from the graph's data while the model is still being built", async () => {
    const record = generate_record(40, 3);
    window.__LOMARIN__ = {
      invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
        if (name !== "api_request") return null;
        if (args!.route === "graph.get") return record;
        if (args!.route === "accounts.list") return { accounts: [] };
        throw { code: "NOT_FOUND", retryable: false };
      }),
    };
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <OverviewPage />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    await waitFor(() => expect(laid_out).toHaveLength(1));
    // The same topology the drawing asks for once the model is in: active items and their links.
    const active = new Set(record.nodes.filter((n) => n.verification !== "dismissed").map((n) => n.id));
    expect(topology_key(laid_out[0]!)).toBe(
      topology_key({
        nodes: [...active],
        links: record.edges.filter((e) => active.has(e.from) && active.has(e.to)).map((e) => [e.from, e.to] as const),
      }),
    );
  });
});
