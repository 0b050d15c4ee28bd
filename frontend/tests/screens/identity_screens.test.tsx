import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../../src/data/command";
import { QUERY_KEYS } from "../../src/data/query_keys";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import CanaryPage from "../../src/screens/canary/CanaryPage";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import { PostView, type PostSteps } from "../../src/screens/post/PostPage";
import type { PictureAnalysis } from "../../src/screens/post/post_rules";
import SplitPage from "../../src/screens/split/SplitPage";
import { bridge, fail, routes_called, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  vi.useRealTimers();
});

function show(path: string, element: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  client.setQueryData(QUERY_KEYS.auth, { signedIn: true, email: "ana@example.com", userId: "u1" });
  const router = createMemoryRouter(
    [
      { path: path.split("?")[0], element },
      { path: "/canary", element: <p>canary page</p> },
      { path: "/connections", element: <p>connections page</p> },
    ],
    { initialEntries: [path] },
  );
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { client, router };
}

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const AT = "2026-12-01T00:00:00Z";

// ---------------------------------------------------------------- Connections

const MAILBOX = {
  id: id(1),
  address: "ann@example.com",
  provider: "imap",
  authMethod: "app_password",
  deviceId: null,
  verifiedAt: AT,
  lastScanAt: null,
  openFindings: 0,
};

const PRESETS = {
  oauth: { google: false, microsoft: false },
  presets: [
    { appPasswordUrl: null, id: "outlook", methods: ["microsoft"], name: "Outlook, Hotmail, Live", note: null },
    {
      appPasswordUrl: null,
      id: "imap",
      methods: ["app_password"],
      name: "Other (IMAP)",
      note: "Use your provider's IMAP server.",
    },
  ],
};

function connection_routes(state: { browsers: unknown[]; mailboxes: unknown[] }): Record<string, Handler> {
  return {
    "connections.list": () => ({ browsers: state.browsers, mailboxes: state.mailboxes }),
    "connections.findings.list": () => ({ findings: [] }),
    "connections.remove": (args) => {
      const target = (args.params as { id: string }).id;
      state.mailboxes = state.mailboxes.filter((m) => (m as { id: string }).id !== target);
      return null;
    },
  };
}

describe("Connections: removing a mailbox", () => {
  it("shows a password that could not be deleted from this PC after the mailbox is gone", async () => {
    const state = { browsers: [], mailboxes: [MAILBOX] };
    const calls = bridge(
      {
        mail_local: () => ({ mailboxes: [{ id: id(1), lastScanAt: null, lastError: null }] }),
        mail_forget: fail("SECURE_STORAGE_UNAVAILABLE"),
      },
      connection_routes(state),
    );
    show("/connections", <ConnectionsPage />);
    const row = (await screen.findByText("ann@example.com")).closest("li")!;
    await userEvent.click(within(row).getByRole("button", { name: "Remove" }));
    const alert = await screen.findByText(
      /ann@example\.com was removed from your account, but its password couldn’t be deleted/u,
    );
    expect(alert).toHaveAttribute("role", "alert");
    expect(alert).toHaveTextContent("The system keyring isn’t available");
    expect(routes_called(calls, "connections.remove")).toHaveLength(1);
    await waitFor(() => expect(screen.getByText("No mailbox connected")).toBeInTheDocument());
  });

  it.each([
    ["forgotten cleanly", () => null],
    ["already gone on this PC", fail("NOT_FOUND")],
  ])("says nothing more when the mailbox is %s", async (_name, forget) => {
    const state = { browsers: [], mailboxes: [MAILBOX] };
    const calls = bridge({ mail_local: () => ({ mailboxes: [] }), mail_forget: forget }, connection_routes(state));
    show("/connections", <ConnectionsPage />);
    const row = (await screen.findByText("ann@example.com")).closest("li")!;
    expect(within(row).queryByRole("button", { name: "Check now" })).toBeNull();
    expect(row).toHaveTextContent("Read on another PC");
    await userEvent.click(within(row).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.getByText("No mailbox connected")).toBeInTheDocument());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(calls.filter((c) => c.name === "mail_forget")).toHaveLength(1);
  });

  it("shows a mailbox's stored last error and refreshes after a failed check", async () => {
    const state = { browsers: [], mailboxes: [MAILBOX] };
    const calls = bridge(
      {
        mail_local: () => ({
          mailboxes: [
            { id: id(1), lastScanAt: null, lastError: "The mail server didn’t answer. Lomarin tries again later." },
          ],
        }),
        mail_scan: fail("MAIL_SIGN_IN_FAILED"),
      },
      connection_routes(state),
    );
    show("/connections", <ConnectionsPage />);
    expect(await screen.findByText("The mail server didn’t answer. Lomarin tries again later.")).toHaveAttribute(
      "role",
      "alert",
    );
    const before = routes_called(calls, "connections.list").length;
    await userEvent.click(screen.getByRole("button", { name: "Check now" }));
    expect(await screen.findByText(/The mailbox didn’t accept the sign-in/u)).toBeInTheDocument();
    await waitFor(() => expect(routes_called(calls, "connections.list").length).toBeGreaterThan(before));
  });

  it("shows only the error while the connections cannot be read", async () => {
    bridge({ mail_local: () => ({ mailboxes: [] }) }, { "connections.list": fail("SERVICE_UNAVAILABLE") });
    show("/connections", <ConnectionsPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin’s server is temporarily unavailable");
    expect(screen.queryByRole("heading", { name: "Browsers" })).toBeNull();
  });
});

describe("Connections: the mailbox wizard", () => {
  async function open_imap_form() {
    const calls = bridge(
      {
        mail_local: () => ({ mailboxes: [] }),
        mail_presets: () => PRESETS,
        mail_connect: () => ({ id: id(7), address: "ann@example.com" }),
        mail_scan: () => ({ messages: 120, findings: 9, alerts: 2 }),
      },
      connection_routes({ browsers: [], mailboxes: [] }),
    );
    show("/connections", <ConnectionsPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Connect a mailbox" }));
    return calls;
  }

  it("offers no way to connect a Microsoft-only preset without the browser sign-in", async () => {
    await open_imap_form();
    await userEvent.click(await screen.findByRole("button", { name: "Outlook, Hotmail, Live" }));
    expect(screen.getByLabelText("Email address")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Outlook, Hotmail, Live only allows sign-in through Microsoft, which isn’t set up in this version of Lomarin yet.",
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^Connect with/u })).toBeNull();
    expect(screen.queryByRole("button", { name: /^Sign in with/u })).toBeNull();
  });

  it.each([
    ["abc", null],
    ["", 0],
    ["143", 143],
  ])("sends a Port of %j as %j and checks the new mailbox", async (port, sent) => {
    const calls = await open_imap_form();
    await userEvent.click(await screen.findByRole("button", { name: "Other (IMAP)" }));
    // The step that replaced the pressed button takes the focus.
    expect(screen.getByRole("heading", { name: "Connect Other (IMAP)" })).toHaveFocus();
    const connect = screen.getByRole("button", { name: "Connect with password" });
    await userEvent.type(screen.getByLabelText("Email address"), "ann@example.com");
    await userEvent.type(screen.getByLabelText("Password"), "pw 1");
    expect(connect).toBeDisabled();
    await userEvent.type(screen.getByLabelText("IMAP server"), "127.0.0.1");
    await userEvent.clear(screen.getByLabelText("Port"));
    if (port) await userEvent.type(screen.getByLabelText("Port"), port);
    await userEvent.click(connect);
    expect(await screen.findByText(/Verified: Lomarin signed in to ann@example\.com/u)).toBeInTheDocument();
    const input = calls.find((c) => c.name === "mail_connect")!.args.input;
    expect(input).toEqual({
      provider: "imap",
      address: "ann@example.com",
      method: "app_password",
      password: "pw 1",
      host: "127.0.0.1",
      port: sent,
    });
    await userEvent.click(screen.getByRole("button", { name: "Check it now" }));
    expect(
      await screen.findByText("Checked 120 emails: 9 services found, 2 security emails to look at in Watch."),
    ).toBeInTheDocument();
  });

  it("shows a refused sign-in from the message table and keeps the form", async () => {
    bridge(
      { mail_local: () => ({ mailboxes: [] }), mail_presets: () => PRESETS, mail_connect: fail("MAIL_SIGN_IN_FAILED") },
      connection_routes({ browsers: [], mailboxes: [] }),
    );
    show("/connections", <ConnectionsPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Connect a mailbox" }));
    await userEvent.click(await screen.findByRole("button", { name: "Other (IMAP)" }));
    await userEvent.type(screen.getByLabelText("Email address"), "ann@example.com");
    await userEvent.type(screen.getByLabelText("Password"), "wrong");
    await userEvent.type(screen.getByLabelText("IMAP server"), "imap.example.com");
    await userEvent.click(screen.getByRole("button", { name: "Connect with password" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The mailbox didn’t accept the sign-in.");
    expect(screen.getByLabelText("Password")).toHaveValue("wrong");
  });
});

describe("Connections: pairing a browser", () => {
  it("recognises a browser that connects while the code is live", async () => {
    const state = { browsers: [] as unknown[], mailboxes: [] };
    bridge(
      { mail_local: () => ({ mailboxes: [] }), installed_browsers: () => ["edge"] },
      {
        ...connection_routes(state),
        "connections.browser.pairing": () => ({
          code: "AB12-CD34",
          expiresAt: new Date(Date.now() + 600_000).toISOString(),
        }),
      },
    );
    show("/connections", <ConnectionsPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Connect a browser" }));
    // Chrome is the first choice even though only Edge is installed; no offered button is marked.
    expect(await screen.findByRole("button", { name: "Open Chrome’s extension page" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Edge" })).toHaveAttribute("aria-pressed", "false");
    await userEvent.click(screen.getByRole("button", { name: "Show pairing code" }));
    expect(await screen.findByText("AB12-CD34")).toBeInTheDocument();
    expect(screen.getByText(/The code works once and expires in/u)).toHaveTextContent(
      /The code works once and expires in (10:00|9:5\d)/u,
    );
    state.browsers = [
      {
        id: id(3),
        browser: "chrome",
        label: "Chrome on Ana’s laptop",
        extensionVersion: "0.1.0",
        verifiedAt: AT,
        lastSeenAt: null,
      },
    ];
    expect(
      await screen.findByText(/Chrome on Ana’s laptop is connected\./u, {}, { timeout: 20_000 }),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(await screen.findByRole("button", { name: "Connect a browser" })).toBeInTheDocument();
  });

  it("gives way to a new code when the code expires, and stops asking for connections", async () => {
    const calls = bridge(
      { mail_local: () => ({ mailboxes: [] }), installed_browsers: () => [] },
      {
        ...connection_routes({ browsers: [], mailboxes: [] }),
        "connections.browser.pairing": () => ({
          code: "ZZ99-YY88",
          expiresAt: new Date(Date.now() + 3_000).toISOString(),
        }),
      },
    );
    show("/connections", <ConnectionsPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Connect a browser" }));
    await userEvent.click(await screen.findByRole("button", { name: "Show pairing code" }));
    expect(await screen.findByText("ZZ99-YY88")).toBeInTheDocument();
    expect(await screen.findByRole("button", { name: "Show a new code" }, { timeout: 20_000 })).toBeInTheDocument();
    const after = routes_called(calls, "connections.list").length;
    await new Promise((resolve) => setTimeout(resolve, 3_500));
    expect(routes_called(calls, "connections.list").length).toBe(after);
  });

  it("shows the text of a browser that is not on this PC", async () => {
    bridge(
      {
        mail_local: () => ({ mailboxes: [] }),
        installed_browsers: () => [],
        open_browser_extensions: fail("BROWSER_NOT_FOUND"),
      },
      connection_routes({ browsers: [], mailboxes: [] }),
    );
    show("/connections", <ConnectionsPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Connect a browser" }));
    await userEvent.click(await screen.findByRole("button", { name: "Open Chrome’s extension page" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin couldn’t find that browser on this PC.");
  });
});

describe("Connections: found in your mail", () => {
  it("marks only the filter's findings done and links a service to Canary", async () => {
    const findings = [
      {
        id: id(11),
        connectionId: id(1),
        kind: "security_alert",
        domain: "paypal.com",
        category: "new_sign_in",
        firstSeenAt: AT,
        lastSeenAt: AT,
        count: 2,
        status: "open",
      },
      {
        id: id(12),
        connectionId: id(1),
        kind: "account",
        domain: "paypal.com",
        category: null,
        firstSeenAt: AT,
        lastSeenAt: AT,
        count: 5,
        status: "open",
      },
    ];
    const calls = bridge(
      { mail_local: () => ({ mailboxes: [] }) },
      {
        ...connection_routes({ browsers: [], mailboxes: [] }),
        "connections.findings.list": () => ({ findings }),
        "connections.findings.update": (args) => {
          const finding = findings.find((f) => f.id === (args.params as { id: string }).id)!;
          finding.status = (args.body as { status: string }).status;
          return finding;
        },
      },
    );
    const { router } = show("/connections", <ConnectionsPage />);
    await screen.findByText("paypal.com");
    await userEvent.click(screen.getByRole("radio", { name: "Security" }));
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(routes_called(calls, "connections.findings.update")).toHaveLength(1));
    expect(routes_called(calls, "connections.findings.update")[0]!.args.params).toEqual({ id: id(11) });
    await userEvent.click(await screen.findByRole("button", { name: "Reopen" }));
    await userEvent.click(screen.getByRole("radio", { name: "Everything" }));
    await userEvent.click(screen.getByRole("button", { name: "Give it a Canary address" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/canary"));
    expect(router.state.location.search).toBe("?service=paypal.com");
  });
});

// ---------------------------------------------------------------- Verified accounts

const PROVIDERS = [
  {
    id: "github",
    name: "GitHub",
    category: "work",
    handleHint: "octocat",
    bioField: "bio",
    available: true,
    verifyWith: ["bio"],
    scannedBy: "lomarin",
  },
  {
    id: "steam",
    name: "Steam",
    category: "gaming",
    handleHint: "id",
    bioField: "summary",
    available: true,
    verifyWith: ["browser"],
    scannedBy: "browser",
  },
];

describe("Verified accounts", () => {
  function account_routes(scan: unknown) {
    let checks = 0;
    const accounts: unknown[] = [];
    return {
      "accounts.providers": () => ({ providers: PROVIDERS }),
      "accounts.list": () => ({ accounts }),
      "groups.list": () => ({ groups: [], separations: [] }),
      "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
      "accounts.bio-code.start": () => ({
        challengeId: id(40),
        code: "lomarin-123456",
        profileUrl: "https://github.com/ana",
        expiresAt: AT,
      }),
      "accounts.bio-code.check": () => {
        checks += 1;
        if (checks < 2) throw { code: "VERIFICATION_FAILED", retryable: false };
        const account = {
          id: id(41),
          provider: "github",
          handle: "ana",
          profileUrl: "https://github.com/ana",
          groupId: null,
          verifiedAt: AT,
          verificationMethod: "bio_code",
        };
        accounts.push(account);
        return account;
      },
      "scans.latest": () => ({ scan }),
      "scans.start": () => ({
        id: id(50),
        status: "queued",
        trigger: "manual",
        startedAt: null,
        finishedAt: null,
        score: null,
        errorCode: null,
      }),
    } satisfies Record<string, Handler>;
  }

  it.each([
    ["starts the first scan when there is none", null, true],
    [
      "starts no scan when one exists",
      { id: id(49), status: "completed", trigger: "manual", startedAt: AT, finishedAt: AT, score: 40, errorCode: null },
      false,
    ],
  ])("verifies with a bio code on the second check and %s", async (_name, scan, started) => {
    const calls = bridge({}, account_routes(scan));
    show("/accounts", <AccountsPage />);
    expect(await screen.findByText("No accounts verified yet")).toBeInTheDocument();
    const get_code = await screen.findByRole("button", { name: "Get verification code" });
    expect(get_code).toBeDisabled();
    await userEvent.type(screen.getByLabelText("Username"), "ana");
    await userEvent.click(get_code);
    expect(await screen.findByText("lomarin-123456")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Check now" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Lomarin couldn’t find the code on that profile yet.");
    await userEvent.click(screen.getByRole("button", { name: "Check now" }));
    expect(await screen.findByText(/ana on GitHub is now a starting point for your scans/u)).toBeInTheDocument();
    expect(screen.queryByText(/Your first scan has started/u) !== null).toBe(started);
    expect(routes_called(calls, "scans.start")).toHaveLength(started ? 1 : 0);
    const list = await screen.findByRole("list", { name: "Your accounts" });
    expect(within(list).getByText("GitHub, verified with a bio code")).toBeInTheDocument();
  });

  it("polls the accounts only while the browser-only steps are shown, and sends a browser-less user to Connections", async () => {
    const calls = bridge({}, { ...account_routes(null), "connections.list": () => ({ browsers: [], mailboxes: [] }) });
    show("/accounts", <AccountsPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Steam" }));
    expect(await screen.findByText("This needs Lomarin for Chrome.")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Connect a browser first" })).toHaveAttribute("href", "/connections");
    const before = routes_called(calls, "accounts.list").length;
    await waitFor(() => expect(routes_called(calls, "accounts.list").length).toBeGreaterThan(before), {
      timeout: 20_000,
    });
  });
});

// ---------------------------------------------------------------- Split

const GROUPS = [
  { id: id(901), name: "Work", kind: "work" },
  { id: id(902), name: "Gaming", kind: "gaming" },
  { id: id(903), name: "Home", kind: "personal" },
];

describe("Split", () => {
  it("keeps both of two quick rule changes", async () => {
    const server = { separations: [] as { a: string; b: string; intent: string }[] };
    const calls = bridge(
      {},
      {
        "graph.get": () => ({ nodes: [], edges: [], groups: GROUPS, separations: server.separations, lastScan: null }),
        "groups.separations.set": async (args) => {
          await new Promise((resolve) => setTimeout(resolve, 30));
          server.separations = (args.body as { rules: typeof server.separations }).rules;
          return { separations: server.separations };
        },
      },
    );
    show("/split", <SplitPage />);
    const first = await screen.findByRole("radiogroup", { name: "Work and Gaming" });
    const second = screen.getByRole("radiogroup", { name: "Work and Home" });
    await userEvent.click(within(first).getByRole("radio", { name: "Linking is fine" }));
    await userEvent.click(within(second).getByRole("radio", { name: "Linking is fine" }));
    await waitFor(() => expect(routes_called(calls, "groups.separations.set")).toHaveLength(2));
    await waitFor(() => expect(server.separations).toHaveLength(2));
    expect(server.separations.map((rule) => rule.intent)).toEqual(["linking_ok", "linking_ok"]);
  });

  it("shows a rule change's failure beside its control and keeps the server's choice", async () => {
    bridge(
      {},
      {
        "graph.get": () => ({ nodes: [], edges: [], groups: GROUPS.slice(0, 2), separations: [], lastScan: null }),
        "groups.separations.set": fail("VALIDATION_FAILED"),
      },
    );
    show("/split", <SplitPage />);
    const pair = await screen.findByRole("radiogroup", { name: "Work and Gaming" });
    await userEvent.click(within(pair).getByRole("radio", { name: "Linking is fine" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Some details aren’t valid.");
    expect(within(pair).getByRole("radio", { name: "Keep separate" })).toHaveAttribute("aria-checked", "true");
  });

  it("asks in place before deleting a group, with the focus on the question", async () => {
    const calls = bridge(
      {},
      {
        "graph.get": () => ({ nodes: [], edges: [], groups: GROUPS, separations: [], lastScan: null }),
        "groups.delete": () => null,
      },
    );
    show("/split", <SplitPage />);
    const card = await screen.findByRole("listitem", { name: "Work" });
    await userEvent.click(within(card).getByRole("button", { name: "Delete" }));
    expect(screen.getByText("Delete “Work”? Its separation choices are removed.")).toHaveFocus();
    await userEvent.click(within(card).getByRole("button", { name: "Delete group" }));
    await waitFor(() => expect(routes_called(calls, "groups.delete")).toHaveLength(1));
    expect(routes_called(calls, "groups.delete")[0]!.args.params).toEqual({ id: id(901) });
  });

  it("shows only the error when the graph cannot be read", async () => {
    bridge({}, { "graph.get": fail("NOT_FOUND") });
    show("/split", <SplitPage />);
    expect(await screen.findByRole("alert")).toHaveTextContent("That item no longer exists.");
    expect(screen.queryByText("Preflight")).toBeNull();
  });
});

// ---------------------------------------------------------------- Post

const ANALYSIS: PictureAnalysis = {
  width: 400,
  height: 300,
  format: "jpeg",
  preview: "data:image/jpeg;base64,AAAA",
  textScanned: true,
  facesScanned: false,
  qrScanned: true,
  qrStoppedEarly: false,
  textStoppedEarly: false,
  facesStoppedEarly: false,
  findings: [
    {
      id: "f0",
      kind: "gps",
      label: "Location: 52.50000, 13.41000",
      detail: "The exact place.",
      severity: "exposed",
      region: null,
    },
    {
      id: "f1",
      kind: "qr",
      label: "QR code: hello",
      detail: "Anyone can scan it.",
      severity: "attention",
      region: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
    },
    {
      id: "f2",
      kind: "face",
      label: "Face",
      detail: "A face.",
      severity: "attention",
      region: { x: 0.5, y: 0.4, w: 0.2, h: 0.3 },
    },
  ],
};

function post_steps(over: Partial<PostSteps> = {}): PostSteps & { exported: unknown[] } {
  const exported: unknown[] = [];
  return {
    exported,
    choose_picture: async () => "/home/ana/<img src=x onerror=alert(1)>.JPEG",
    analyze: async () => ANALYSIS,
    choose_destination: async (suggested) => `/home/ana/${suggested}`,
    export_picture: async (source, destination, redactions) => {
      exported.push({ source, destination, redactions });
    },
    ...over,
  };
}

describe("Post", () => {
  it("analyses a chosen picture, cycles a box and saves the chosen areas", async () => {
    const steps = post_steps();
    show("/post", <PostView steps={steps} />);
    expect(screen.getByText("No picture yet")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    expect(await screen.findByText("3 things found")).toBeInTheDocument();
    // The file name is shown as text, never as markup.
    expect(screen.getByText("<img src=x onerror=alert(1)>.JPEG")).toBeInTheDocument();
    expect(document.querySelector("figure img")).toBeNull();
    expect(screen.getByText(/Face detection isn’t available on this PC/u)).toBeInTheDocument();
    const picture = screen.getByRole("group", { name: "Picture" });
    const qr = within(picture).getByRole("button", { name: "QR code: hello: covered. Click to change." });
    await userEvent.click(qr);
    expect(within(picture).getByRole("button", { name: "QR code: hello: kept. Click to change." })).toBeInTheDocument();
    const list = screen.getByRole("list", { name: "Findings" });
    expect(within(list).getByText("Removed")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Save cleaned copy" }));
    expect(await screen.findByText(/Saved a clean copy\./u)).toBeInTheDocument();
    expect(steps.exported).toEqual([
      {
        source: "/home/ana/<img src=x onerror=alert(1)>.JPEG",
        destination: "/home/ana/<img src=x onerror=alert(1)>-clean.jpg",
        redactions: [{ x: 0.5, y: 0.4, w: 0.2, h: 0.3, mode: "blur" }],
      },
    ]);
  });

  it("says so when the picture changed after it was checked", async () => {
    const steps = post_steps({
      export_picture: async () => {
        throw new CommandError({
          code: "VALIDATION_FAILED",
          retryable: false,
          issues: [{ path: "image", code: "source_changed" }],
        });
      },
    });
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    await screen.findByText("3 things found");
    await userEvent.click(screen.getByRole("button", { name: "Save cleaned copy" }));
    expect(await screen.findByText(/The picture changed after Lomarin checked it\./u)).toBeInTheDocument();
    expect(screen.queryByText(/Saved a clean copy/u)).toBeNull();
  });

  it("never reads a QR search that did not run as nothing found", async () => {
    const steps = post_steps({
      analyze: async () => ({ ...ANALYSIS, findings: [], facesScanned: true, qrScanned: false }),
    });
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    expect(await screen.findByText("Nothing found in what Lomarin could check")).toBeInTheDocument();
    expect(screen.getByText(/QR codes in the picture weren’t checked/u)).toBeInTheDocument();
    expect(screen.queryByText(/Face detection isn’t available/u)).toBeNull();
  });

  it.each([
    [
      "text that was not fully checked",
      { textScanned: false, textStoppedEarly: true },
      /The text in the picture wasn’t fully checked/u,
      /Text recognition isn’t available/u,
    ],
    [
      "text recognition that could not run",
      { textScanned: false, textStoppedEarly: false },
      /Text recognition isn’t available on this PC/u,
      /wasn’t fully checked/u,
    ],
    [
      "a QR search that stopped early",
      { qrScanned: false, qrStoppedEarly: true },
      /QR codes took too long, so it was stopped before the whole picture was checked\. Look for QR codes/u,
      /The QR code reader couldn’t run/u,
    ],
    [
      "a face search that stopped early",
      { facesScanned: false, facesStoppedEarly: true },
      /The faces in the picture weren’t fully checked: searching for them took too long, so it was stopped partway\./u,
      /Face detection isn’t available/u,
    ],
    [
      "face detection that could not run",
      { facesScanned: false, facesStoppedEarly: false },
      /Face detection isn’t available on this PC, so faces weren’t checked\./u,
      /weren’t fully checked/u,
    ],
  ])("names %s as such", async (_what, flags, shown, absent) => {
    const steps = post_steps({
      analyze: async () => ({ ...ANALYSIS, findings: [], facesScanned: true, ...flags }),
    });
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    expect(await screen.findByText("Nothing found in what Lomarin could check")).toBeInTheDocument();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.queryByText(absent)).toBeNull();
  });

  it("lists the QR codes a search cut short found, and says the rest of the picture wasn’t searched", async () => {
    const code = {
      id: "f0",
      kind: "qr",
      label: "QR code: https://example.org/t/1",
      detail: "Anyone can scan it.",
      severity: "attention" as const,
      region: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
    };
    const steps = post_steps({
      analyze: async () => ({ ...ANALYSIS, findings: [code], qrScanned: false, qrStoppedEarly: true }),
    });
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    expect(await screen.findByText("1 things found")).toBeInTheDocument();
    expect(screen.getByRole("list", { name: "Findings" })).toHaveTextContent("QR code: https://example.org/t/1");
    expect(
      screen.getByText(/stopped before the whole picture was checked: the codes listed were found until then\./u),
    ).toBeInTheDocument();
  });

  it("lists the faces a search cut short found, and says the faces weren’t fully checked", async () => {
    const face = {
      id: "f0",
      kind: "face",
      label: "Face",
      detail: "Faces can be matched to other photos by search engines.",
      severity: "attention" as const,
      region: { x: 0.4, y: 0.2, w: 0.1, h: 0.15 },
    };
    const steps = post_steps({
      analyze: async () => ({ ...ANALYSIS, findings: [face], facesScanned: false, facesStoppedEarly: true }),
    });
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    expect(await screen.findByText("1 things found")).toBeInTheDocument();
    expect(screen.getByRole("list", { name: "Findings" })).toHaveTextContent("Face");
    expect(
      screen.getByText(/so it was stopped partway: the faces listed were found until then\. Look for faces yourself/u),
    ).toBeInTheDocument();
    expect(screen.queryByText(/Face detection isn’t available/u)).toBeNull();
  });

  it("keeps the earlier analysis on screen when a later choice fails, and ignores a cancelled dialog", async () => {
    let fail_next = false;
    let cancel_next = false;
    const steps = post_steps({
      choose_picture: async () => (cancel_next ? null : "/home/ana/a.png"),
      analyze: async () => {
        if (fail_next)
          throw new CommandError({
            code: "VALIDATION_FAILED",
            retryable: false,
            issues: [{ path: "image", code: "too_large" }],
          });
        return ANALYSIS;
      },
    });
    const calls = vi.spyOn(steps, "analyze");
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    expect(await screen.findByText("3 things found")).toBeInTheDocument();
    cancel_next = true;
    await userEvent.click(screen.getByRole("button", { name: "Choose another" }));
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Choose another" })).not.toHaveAttribute("aria-busy"),
    );
    expect(calls).toHaveBeenCalledTimes(1);
    cancel_next = false;
    fail_next = true;
    await userEvent.click(screen.getByRole("button", { name: "Choose another" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Some details aren’t valid.");
    expect(screen.getByText("3 things found")).toBeInTheDocument();
  });

  it("shows a failed save with the message table's text", async () => {
    const steps = post_steps({
      export_picture: async () => {
        throw new CommandError({ code: "SAVE_FAILED", retryable: false });
      },
    });
    show("/post", <PostView steps={steps} />);
    await userEvent.click(screen.getByRole("button", { name: "Choose a picture" }));
    await userEvent.click(await screen.findByRole("button", { name: "Save cleaned copy" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Lomarin couldn’t save the file there. Choose another folder.",
    );
  });
});

// ---------------------------------------------------------------- Canary

function alias(n: number, status = "active") {
  return {
    id: id(n),
    address: `a${n}@alias.example`,
    label: `Alias ${n}`,
    serviceDomain: null,
    status,
    createdAt: AT,
    received: 0,
    unexpected: 0,
    lastReceivedAt: null,
  };
}

describe("Canary", () => {
  it("prefills the form from ?service= and shows the limit text for a full account", async () => {
    const aliases = Array.from({ length: 9 }, (_, i) => alias(i + 1));
    bridge(
      {},
      {
        "canary.aliases.list": () => ({ aliases, domain: "alias.example", limit: 10, receiving: true }),
        "canary.messages.list": () => ({ messages: [] }),
        "canary.aliases.create": fail("LIMIT_REACHED"),
      },
    );
    show("/canary?service=paypal.com", <CanaryPage query={{ service: "paypal.com" }} />);
    expect(await screen.findByText("9 of 10 in use")).toBeInTheDocument();
    expect(screen.getByLabelText("Name")).toHaveValue("paypal.com");
    expect(screen.getByLabelText("Website you give it to")).toHaveValue("paypal.com");
    await userEvent.click(screen.getByRole("button", { name: "Create address" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "You have reached the most addresses one account can have. Disable one you no longer need.",
    );
  });

  it("disables Create at the limit and enables it again after an address is switched off", async () => {
    const aliases = Array.from({ length: 10 }, (_, i) => alias(i + 1));
    bridge(
      {},
      {
        "canary.aliases.list": () => ({ aliases, domain: "alias.example", limit: 10, receiving: false }),
        "canary.messages.list": () => ({ messages: [] }),
        "canary.aliases.update": (args) => {
          const target = aliases.find((a) => a.id === (args.params as { id: string }).id)!;
          target.status = (args.body as { status: string }).status;
          return target;
        },
      },
    );
    show("/canary", <CanaryPage query={{ service: null }} />);
    await userEvent.type(await screen.findByLabelText("Name"), "Pizza");
    expect(screen.getByRole("button", { name: "Create address" })).toBeDisabled();
    expect(screen.getByText(/isn’t receiving mail yet/u)).toBeInTheDocument();
    const card = screen.getByRole("listitem", { name: "Alias 1" });
    await userEvent.click(within(card).getByRole("button", { name: "Disable address" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Create address" })).toBeEnabled());
  });

  it("fetches a message only when it is opened and offers only its web links", async () => {
    const calls = bridge(
      {},
      {
        "canary.aliases.list": () => ({ aliases: [alias(1)], domain: "alias.example", limit: null, receiving: true }),
        "canary.messages.list": () => ({
          messages: [
            {
              id: id(70),
              aliasId: id(1),
              senderDomain: "shop.example",
              senderVerified: false,
              subject: "Confirm",
              preview: "",
              receivedAt: AT,
              expiresAt: "2030-01-01T00:00:00Z",
            },
          ],
        }),
        "canary.messages.get": () => ({
          id: id(70),
          aliasId: id(1),
          senderDomain: "shop.example",
          senderVerified: false,
          subject: "Confirm",
          preview: "",
          receivedAt: AT,
          expiresAt: "2030-01-01T00:00:00Z",
          text: "",
          links: ["https://shop.example/confirm", "mailto:help@shop.example"],
        }),
      },
    );
    show("/canary", <CanaryPage query={{ service: null }} />);
    const row = await screen.findByRole("button", { name: /Confirm/u });
    expect(row).toHaveTextContent("To Alias 1, from shop.example (sender not verified)");
    expect(routes_called(calls, "canary.messages.get")).toHaveLength(0);
    await userEvent.click(row);
    expect(await screen.findByText("(no text)")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "shop.example/confirm" })).toHaveAttribute(
      "title",
      "https://shop.example/confirm",
    );
    expect(screen.queryByText(/help@shop\.example/u)).toBeNull();
  });
});
