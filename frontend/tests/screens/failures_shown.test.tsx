// Failures that used to pass for success, or left the user no way out.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { useSearchParams } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import FixesPage from "../../src/screens/fixes/FixesPage";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { parse_tab } from "../../src/screens/settings/settings_rules";
import SplitPage from "../../src/screens/split/SplitPage";
import { generate_record } from "../model/fixtures";
import { MAILBOX, bridge, fail, id, routes_called, show, type Handler } from "./screen_harness";

// The model build can be held, to see a screen before its model is ready.
const models = vi.hoisted(() => ({ held: false }));
vi.mock("../../src/model", async (original) => {
  const real = await original<typeof import("../../src/model")>();
  return {
    ...real,
    build_graph_model_async: (...args: Parameters<typeof real.build_graph_model_async>) =>
      models.held ? new Promise<never>(() => undefined) : real.build_graph_model_async(...args),
  };
});

afterEach(() => {
  delete window.__LOMARIN__;
  models.held = false;
});

const T = { timeout: 20_000 };

describe("the mailbox wizard whose presets failed", () => {
  it("shows the failure and can still be closed, or tried again", async () => {
    let presets: Handler = fail("INTERNAL");
    bridge(
      { mail_local: () => ({ mailboxes: [] }), mail_presets: (args) => presets(args) },
      {
        "connections.list": () => ({ browsers: [], mailboxes: [] }),
        "connections.findings.list": () => ({ findings: [] }),
      },
    );
    show("/connections", <ConnectionsPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Connect a mailbox" }));
    const wizard = await screen.findByRole("group", { name: "Connect a mailbox" });
    expect(await within(wizard).findByRole("alert")).toHaveTextContent("Something went wrong");

    presets = () => ({ oauth: { google: false, microsoft: false }, presets: [] });
    await user.click(within(wizard).getByRole("button", { name: "Try again" }));
    expect(await within(wizard).findByRole("heading", { name: "Which mailbox?" })).toBeInTheDocument();

    presets = fail("INTERNAL");
    await user.click(within(wizard).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("group", { name: "Connect a mailbox" })).toBeNull();
    expect(screen.getByRole("button", { name: "Connect a mailbox" })).toHaveFocus();
  });

  it("closes with Cancel while the presets cannot be read at all", async () => {
    bridge(
      { mail_local: () => ({ mailboxes: [] }), mail_presets: fail("INTERNAL") },
      {
        "connections.list": () => ({ browsers: [], mailboxes: [] }),
        "connections.findings.list": () => ({ findings: [] }),
      },
    );
    show("/connections", <ConnectionsPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Connect a mailbox" }));
    const wizard = await screen.findByRole("group", { name: "Connect a mailbox" });
    await within(wizard).findByRole("alert");
    await user.click(within(wizard).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("group", { name: "Connect a mailbox" })).toBeNull();
  });
});

describe("Split before its model is built", () => {
  it("shows each pair as being checked, not as separate", async () => {
    models.held = true;
    const groups = [
      { id: id(80), name: "Work", kind: "work" },
      { id: id(81), name: "Gaming", kind: "gaming" },
    ];
    bridge({}, { "graph.get": () => ({ nodes: [], edges: [], groups, separations: [], lastScan: null }) });
    show("/split", <SplitPage />);
    const pairs = await screen.findByRole("list", { name: "Group pairs" });
    expect(within(pairs).getByText("Checking…")).toBeInTheDocument();
    expect(within(pairs).queryByText("Separate")).toBeNull();
  });
});

describe("Settings failures are said where they happen", () => {
  function Settings() {
    const [search] = useSearchParams();
    return <SettingsPage query={{ tab: parse_tab(search.get("tab")) }} />;
  }
  const BASE: Record<string, Handler> = {
    auth_status: () => ({ signedIn: true, email: "ana@example.com", userId: "u1" }),
    app_info: () => ({ version: "0.1.0" }),
  };

  it("an export with parts that could not be read names them beside Saved.", async () => {
    bridge(
      { ...BASE, save_text: () => "/home/ana/lomarin-export.json" },
      { "lock.active": fail("SERVICE_UNAVAILABLE"), "canary.aliases.list": fail("SERVICE_UNAVAILABLE") },
    );
    show("/settings?tab=account", <Settings />);
    await userEvent.click(screen.getByRole("button", { name: "Export my data" }));
    expect(await screen.findByText("Saved.", {}, T)).toBeInTheDocument();
    // Every route but these two fails in this fake as well; the note names every one that did.
    const note = screen.getByText(/couldn’t be read/u);
    expect(note).toHaveTextContent(/Lock plan, .*Canary addresses, /u);
    expect(note).toHaveTextContent("so the file marks them as missing. Export again to include them.");
  });

  it("a failed Sign out everywhere else says so", async () => {
    const sessions = [
      {
        id: id(1),
        clientKind: "desktop",
        userAgentSummary: "Lomarin on Linux",
        approximateNetwork: null,
        createdAt: "2026-12-01T00:00:00Z",
        lastUsedAt: "2026-12-01T00:00:00Z",
        current: true,
      },
      {
        id: id(2),
        clientKind: "web",
        userAgentSummary: "Chrome on Mac",
        approximateNetwork: null,
        createdAt: "2026-12-01T00:00:00Z",
        lastUsedAt: "2026-12-01T00:00:00Z",
        current: false,
      },
    ];
    bridge(BASE, {
      "auth.sessions.list": () => ({ sessions }),
      "auth.sessions.revoke-others": fail("SERVICE_UNAVAILABLE"),
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "auth.security-events": () => ({ events: [] }),
    });
    show("/settings?tab=security", <Settings />);
    await userEvent.click(await screen.findByRole("button", { name: "Sign out everywhere else" }, T));
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable");
  });
});

describe("Connections: a mailbox whose removal failed after it was forgotten here", () => {
  it("reads the lists again, so the row no longer offers Check now", async () => {
    let local = [{ id: MAILBOX.id, lastScanAt: null, lastError: null }];
    const calls = bridge(
      {
        mail_local: () => ({ mailboxes: local }),
        mail_forget: () => {
          local = [];
          return null;
        },
      },
      {
        "connections.list": () => ({ browsers: [], mailboxes: [MAILBOX] }),
        "connections.findings.list": () => ({ findings: [] }),
        "connections.remove": fail("SERVICE_UNAVAILABLE"),
      },
    );
    show("/connections", <ConnectionsPage />);
    const row = (await screen.findByText("ann@example.com")).closest("li")!;
    expect(within(row).getByRole("button", { name: "Check now" })).toBeInTheDocument();
    const listed = routes_called(calls, "connections.list").length;
    await userEvent.click(within(row).getByRole("button", { name: "Remove" }));
    expect(await within(row).findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable");
    await waitFor(() => expect(within(row).queryByRole("button", { name: "Check now" })).toBeNull());
    expect(row).toHaveTextContent("Read on another PC");
    expect(routes_called(calls, "connections.list").length).toBeGreaterThan(listed);
  });
});

describe("Fixes: starting again after a partial failure", () => {
  it("sends only the fixes that were not started yet", async () => {
    const started: string[] = [];
    let refuse = true;
    bridge(
      {},
      {
        "graph.get": () => generate_record(60, 3),
        "actions.list": () => ({ actions: [] }),
        "scans.latest": () => ({ scan: null }),
        "actions.start": (args) => {
          const fix = (args.body as { fixId: string }).fixId;
          if (started.length === 1 && refuse) {
            refuse = false;
            throw { code: "SERVICE_UNAVAILABLE", retryable: true };
          }
          started.push(fix);
          return {
            id: id(started.length + 100),
            fixId: fix,
            kind: "k",
            title: "t",
            status: "in_progress",
            estimatedDelta: 1,
            createdAt: "2026-12-01T00:00:00Z",
            updatedAt: "2026-12-01T00:00:00Z",
          };
        },
      },
    );
    show("/fixes", <FixesPage query={{ select: null }} />);
    const user = userEvent.setup();
    const fixes = await screen.findByRole("list", { name: "Fixes" }, T);
    const boxes = within(fixes).getAllByRole("checkbox");
    await user.click(boxes[0]!);
    await user.click(boxes[1]!);
    await user.click(screen.getByRole("button", { name: "Start 2 fixes" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable");
    expect(started).toHaveLength(1);

    await user.click(screen.getByRole("button", { name: "Start 2 fixes" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Start fix" })).toBeDisabled());
    expect(started).toHaveLength(2);
    expect(new Set(started).size).toBe(2);
  });
});

describe("a refused change to one row says so in that row", () => {
  const session = (n: number, summary: string, current: boolean) => ({
    id: id(n),
    clientKind: "desktop",
    userAgentSummary: summary,
    approximateNetwork: null,
    createdAt: "2026-12-01T00:00:00Z",
    lastUsedAt: "2026-12-01T00:00:00Z",
    current,
  });
  const action = (n: number, title: string, status: string) => ({
    id: id(n),
    fixId: `fix-${n}`,
    kind: "k",
    title,
    status,
    estimatedDelta: 3,
    createdAt: "2026-12-01T00:00:00Z",
    updatedAt: "2026-12-01T00:00:00Z",
  });
  const fixes_routes: Record<string, Handler> = {
    "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
    "scans.latest": () => ({ scan: null }),
    "actions.list": () => ({
      actions: [action(1, "Hide the email", "in_progress"), action(2, "Rename the handle", "in_progress")],
    }),
    "actions.update": fail("SERVICE_UNAVAILABLE"),
  };
  const cases: {
    name: string;
    path: string;
    screen: ReactNode;
    routes: Record<string, Handler>;
    row: string;
    other: string;
    button: string;
  }[] = [
    {
      name: "Sign out of one other session",
      path: "/settings?tab=security",
      screen: <SettingsPage query={{ tab: "security" }} />,
      routes: {
        "auth.sessions.list": () => ({
          sessions: [session(1, "Lomarin on Linux", true), session(2, "Chrome on Mac", false)],
        }),
        "auth.sessions.revoke": fail("SERVICE_UNAVAILABLE"),
        "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
        "auth.security-events": () => ({ events: [] }),
      },
      row: "Chrome on Mac",
      other: "Lomarin on Linux",
      button: "Sign out",
    },
    {
      name: "Fixes: Mark done",
      path: "/fixes",
      screen: <FixesPage query={{ select: null }} />,
      routes: fixes_routes,
      row: "Hide the email",
      other: "Rename the handle",
      button: "Mark done",
    },
    {
      name: "Fixes: Remove",
      path: "/fixes",
      screen: <FixesPage query={{ select: null }} />,
      routes: fixes_routes,
      row: "Rename the handle",
      other: "Hide the email",
      button: "Remove",
    },
  ];

  it.each(cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    bridge({ app_info: () => ({ version: "0.1.0" }) }, c.routes);
    show(c.path, c.screen);
    const row = (await screen.findByText(c.row, {}, T)).closest("li")!;
    await userEvent.click(within(row).getByRole("button", { name: c.button }));
    expect(await within(row).findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable");
    // The row stays where it was, and no other row speaks of it.
    expect(within(row).getByRole("button", { name: c.button })).toBeEnabled();
    const other = screen.getByText(c.other).closest("li")!;
    expect(within(other).queryByRole("alert")).toBeNull();
  });
});
