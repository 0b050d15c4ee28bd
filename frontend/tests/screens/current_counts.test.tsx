// What a screen shows stays current: counts follow the change that moved them, a note belongs to
// the picture it was made for, and the activity list stays short and cheap to redraw.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { QUERY_KEYS } from "../../src/data/query_keys";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import OverviewPage from "../../src/screens/overview/OverviewPage";
import { OVERVIEW_EVENT_LIMIT } from "../../src/screens/overview/summary";
import { PostView, type PostSteps } from "../../src/screens/post/PostPage";
import type { PictureAnalysis } from "../../src/screens/post/post_rules";
import { AT, MAILBOX, bridge, graph_node, id, show } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  vi.restoreAllMocks();
});

const T = { timeout: 20_000 };

describe("Connections: Done and Reopen on a found service", () => {
  it("update the mailbox line's count of things to look at", async () => {
    let status: "open" | "done" = "open";
    const finding = (n: number) => ({
      id: id(n),
      connectionId: MAILBOX.id,
      domain: "paypal.com",
      kind: "account",
      category: null,
      count: 1,
      firstSeenAt: AT,
      lastSeenAt: AT,
      status,
    });
    bridge(
      { mail_local: () => ({ mailboxes: [] }) },
      {
        "connections.list": () => ({
          browsers: [],
          mailboxes: [{ ...MAILBOX, openFindings: status === "open" ? 2 : 0 }],
        }),
        "connections.findings.list": () => ({ findings: [finding(20), finding(21)] }),
        "connections.findings.update": (args) => {
          status = (args.body as { status: "open" | "done" }).status;
          return { ...finding(20), status };
        },
      },
    );
    show("/connections", <ConnectionsPage />);
    const user = userEvent.setup();
    const mailboxes = await screen.findByRole("list", { name: "Mailboxes" }, T);
    expect(mailboxes).toHaveTextContent("2 things to look at.");
    const services = await screen.findByRole("list", { name: "Services found in your mail" });
    await user.click(within(services).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(mailboxes).not.toHaveTextContent("things to look at"));
    await user.click(await within(services).findByRole("button", { name: "Reopen" }));
    await waitFor(() => expect(mailboxes).toHaveTextContent("2 things to look at."));
  });
});

describe("Post while a copy is being saved", () => {
  it("offers no other picture until the save has ended", async () => {
    const analysis: PictureAnalysis = {
      width: 40,
      height: 30,
      format: "png",
      preview: "data:image/png;base64,AAAA",
      textScanned: true,
      facesScanned: true,
      qrScanned: true,
      qrStoppedEarly: false,
      textStoppedEarly: false,
      facesStoppedEarly: false,
      findings: [],
    };
    let finish_save: () => void = () => undefined;
    const steps: PostSteps = {
      choose_picture: async () => "/home/ana/one.png",
      analyze: async () => analysis,
      choose_destination: async (suggested) => `/home/ana/${suggested}`,
      export_picture: () => new Promise<void>((resolve) => (finish_save = resolve)),
    };
    show("/post", <PostView steps={steps} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choose a picture" }));
    await user.click(await screen.findByRole("button", { name: "Save cleaned copy" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Choose another" })).toBeDisabled());
    finish_save();
    expect(await screen.findByText(/Saved a clean copy\./u)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Choose another" })).toBeEnabled();
  });
});

describe("Overview: Recent activity", () => {
  it("shows the newest few and does not read every item's time again on each scan poll", async () => {
    const now = Date.now();
    const found = Array.from({ length: 200 }, (_, n) =>
      graph_node(n + 1, {
        verification: "discovered",
        label: `found ${n + 1}`,
        firstSeenAt: new Date(now - (n + 1) * 60_000).toISOString(),
      }),
    );
    const scan = (score: number) => ({
      id: id(900),
      status: "completed",
      trigger: "manual",
      startedAt: new Date(now - 30_000).toISOString(),
      finishedAt: new Date(now - 10_000).toISOString(),
      score,
      errorCode: null,
    });
    bridge(
      {},
      {
        "graph.get": () => ({
          nodes: [graph_node(0), ...found],
          edges: [],
          groups: [],
          separations: [],
          lastScan: null,
        }),
        "scans.latest": () => ({ scan: scan(10) }),
        "actions.list": () => ({ actions: [] }),
        "accounts.list": () => ({ accounts: [] }),
        "accounts.providers": () => ({ providers: [] }),
        "connections.list": () => ({ browsers: [], mailboxes: [] }),
        "connections.findings.list": () => ({ findings: [] }),
      },
    );
    const { client } = show("/", <OverviewPage />);
    const activity = await screen.findByRole("region", { name: "Recent activity" }, T);
    await within(activity).findByText("Linkability 10", {}, T);
    expect(within(activity).getAllByRole("listitem")).toHaveLength(OVERVIEW_EVENT_LIMIT);
    // The newest first: the scan, then what was found most recently.
    expect(within(activity).getAllByRole("listitem")[1]).toHaveTextContent("Found: found 1");

    const parse = vi.spyOn(Date, "parse");
    client.setQueryData(QUERY_KEYS.scan, scan(11));
    await within(activity).findByText("Linkability 11");
    expect(parse.mock.calls.length).toBeLessThan(found.length);
  });
});
