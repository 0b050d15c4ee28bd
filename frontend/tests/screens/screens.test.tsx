import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import FixesPage from "../../src/screens/fixes/FixesPage";
import GraphPage from "../../src/screens/graph/GraphPage";
import OverviewPage from "../../src/screens/overview/OverviewPage";
import { uuid_for } from "../model/fixtures";

afterEach(() => {
  delete window.__LOMARIN__;
});

const T = "2026-12-01T00:00:00Z";
const id = (n: number) => uuid_for(7, n);

function record(nodes: Partial<GraphRecord["nodes"][number]>[], edges: [number, number][] = []): GraphRecord {
  return {
    nodes: nodes.map((extra, n) => ({
      id: id(n),
      kind: "account",
      label: `node ${n}`,
      sensitivity: 0,
      publicity: "public",
      groupId: null,
      verification: "verified",
      provider: null,
      url: null,
      firstSeenAt: T,
      lastSeenAt: T,
      ...extra,
    })),
    edges: edges.map(([from, to], n) => ({
      id: id(100 + n),
      from: id(from),
      to: id(to),
      relation: "same_email",
      confidence: 0.9,
      firstSeenAt: T,
    })),
    groups: [],
    separations: [],
    lastScan: null,
  };
}

type Replies = Record<string, unknown | ((args: Record<string, unknown>) => unknown)>;

function serve(replies: Replies) {
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (name !== "api_request") return null;
    const reply = replies[args!.route as string];
    if (reply === undefined) throw { code: "NOT_FOUND", retryable: false };
    return typeof reply === "function" ? reply(args!) : reply;
  });
  window.__LOMARIN__ = { invoke };
  return invoke;
}

function show(ui: ReactNode, path = "/") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>{ui}</MemoryRouter>
    </QueryClientProvider>,
  );
}

const BASE: Replies = {
  "scans.latest": { scan: null },
  "actions.list": { actions: [] },
  "accounts.list": { accounts: [] },
  "accounts.providers": { providers: [] },
  "connections.list": { browsers: [], mailboxes: [] },
  "connections.findings.list": { findings: [] },
  "graph.snapshots": { snapshots: [] },
};

describe("Overview states", () => {
  it("shows only the message table's text when the graph fails", async () => {
    serve({ ...BASE, "graph.get": () => Promise.reject({ code: "SERVICE_UNAVAILABLE", retryable: false }) });
    show(<OverviewPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable.");
    expect(screen.queryByRole("group", { name: "Identity graph preview" })).toBeNull();
  });

  it("asks to verify an account when there is none, and to scan when none is verified yet", async () => {
    serve({ ...BASE, "graph.get": record([{ verification: "discovered" }]) });
    const first = show(<OverviewPage />);
    expect(await screen.findByRole("heading", { name: "Start with an account you own" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Verify an account" })).toBeInTheDocument();
    expect(screen.getByText("0 browsers connected")).toBeInTheDocument();
    first.unmount();

    serve({
      ...BASE,
      "graph.get": record([{ verification: "discovered" }]),
      "accounts.list": {
        accounts: [
          { id: id(50), provider: "github", handle: "a", profileUrl: "https://github.com/a", groupId: null, verifiedAt: T, verificationMethod: "bio_code" },
        ],
      },
    });
    show(<OverviewPage />);
    expect(await screen.findByRole("heading", { name: "Map what connects to you" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Scan now" })).toBeInTheDocument();
  });

  it("shows the full page with no paths, and the connection tiles at zero when their queries fail", async () => {
    serve({ ...BASE, "graph.get": record([{}]), "connections.list": undefined, "connections.findings.list": undefined });
    show(<OverviewPage />);
    expect(await screen.findByText("No exposure paths under this lens.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^See all/u })).toBeNull();
    expect(screen.getByRole("heading", { level: 1, name: "Well separated" })).toBeInTheDocument();
    expect(screen.getByText("0 mailboxes verified")).toBeInTheDocument();
    expect(screen.getByText("Connect a mailbox to find them.")).toBeInTheDocument();
    expect(screen.getByText("No new findings in the last two weeks.")).toBeInTheDocument();
  });
});

describe("Identity graph", () => {
  it("offers no profile button for a plain web address, and confirms a possible match", async () => {
    const graph = record(
      [{ label: "seed" }, { label: "maybe", verification: "discovered", url: "http://example.org/u" }],
      [[0, 1]],
    );
    const invoke = serve({
      ...BASE,
      "graph.get": graph,
      "graph.nodes.update": (args: Record<string, unknown>) => ({
        ...graph.nodes[1],
        ...(args.body as object),
      }),
    });
    show(<GraphPage />);
    const node = await screen.findByRole("button", { name: "maybe, account, unverified" });
    // By keyboard, as a screen reader user would (the page's zoom listens to pointer presses).
    node.focus();
    await userEvent.keyboard("{Enter}");
    const inspector = await screen.findByRole("complementary", { name: "Selected item" });
    expect(inspector).toHaveTextContent("Possible match — not confirmed");
    expect(screen.queryByRole("button", { name: "Open public profile" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "This is mine" }));
    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("api_request", {
        route: "graph.nodes.update",
        params: { id: id(1) },
        query: null,
        body: { verification: "confirmed_by_user" },
      }),
    );
  });
});

describe("Fixes", () => {
  it("selects nothing for a fix that no longer ranks", async () => {
    serve({ ...BASE, "graph.get": record([{}]) });
    show(<FixesPage query={{ select: "make_private:gone" }} />);
    expect(await screen.findByRole("heading", { name: "Nothing to fix right now" })).toBeInTheDocument();
  });
});
