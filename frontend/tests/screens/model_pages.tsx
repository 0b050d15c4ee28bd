import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { generate_record } from "../model/fixtures";

// What the tests of the pages built on the graph's model share: a generated graph with one verified
// account, a native side that answers routes from a table, and a page shown on its own.

/** A generated graph whose first node is a verified account. */
export function seeded(size = 20): GraphRecord {
  const record = generate_record(size, 7);
  return {
    ...record,
    nodes: record.nodes.map((node, n) => (n === 0 ? { ...node, kind: "account", verification: "verified" } : node)),
  };
}

/** Answers each API route from the table, and NOT_FOUND for any other. */
export function serve(replies: Record<string, unknown>) {
  window.__LOMARIN__ = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      if (name !== "api_request") return null;
      const reply = replies[args!.route as string];
      if (reply === undefined) throw { code: "NOT_FOUND", retryable: false };
      return reply;
    }),
  };
}

/** Shows a page with a fresh query client that retries nothing; returns the client. */
export function show(ui: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <MemoryRouter>{ui}</MemoryRouter>
    </QueryClientProvider>,
  );
  return client;
}

/** The routes every such page reads besides the graph. */
export const BASE = { "scans.latest": { scan: null }, "actions.list": { actions: [] } };
