// Held answers: a command's answer is held, the world changes (the session ends and someone else
// signs in, or the user moves on), then the answer is let go. Whatever the press started must
// stop there: no further command is sent, and nothing of the first press is shown or saved.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import * as ROUTE_TABLES from "../../src/contract/routes";
import { create_query_client, sign_out_locally, SIGNED_OUT } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import CanaryPage from "../../src/screens/canary/CanaryPage";
import { GraphInspector } from "../../src/screens/graph/GraphInspector";
import RebornPage from "../../src/screens/reborn/RebornPage";
import SplitPage from "../../src/screens/split/SplitPage";
import WatchPage from "../../src/screens/watch/WatchPage";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import FixesPage from "../../src/screens/fixes/FixesPage";
import LockPage from "../../src/screens/lock/LockPage";
import { LOCK_STEPS } from "../../src/screens/lock/lock_plan";
import MirrorPage from "../../src/screens/mirror/MirrorPage";
import PostPage from "../../src/screens/post/PostPage";
import RelayPage from "../../src/screens/relay/RelayPage";
import { ScanControl } from "../../src/screens/shared/ScanControl";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { SignInScreen } from "../../src/signin/SignInScreen";
import { generate_record } from "../model/fixtures";
import {
  ANA,
  AT,
  BO,
  MAILBOX,
  bridge,
  graph_node,
  held,
  id,
  SETTINGS,
  settle,
  type Call,
  type Handler,
} from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  localStorage.clear();
});

const T = { timeout: 20_000 };

/** The name a call is listed under: the command, or "route:<id>" for an API route. */
const call_name = (call: Call) => (call.name === "api_request" ? `route:${String(call.args.route)}` : call.name);

/** The page's own query cache, with `auth` as given, and the screen shown on it. */
function page(element: ReactNode, auth: object) {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, auth);
  client.setQueryData(QUERY_KEYS.settings, SETTINGS);
  const view = render(
    <QueryClientProvider client={client}>
      <MemoryRouter>{element}</MemoryRouter>
    </QueryClientProvider>,
  );
  return { client, view };
}

/** Bo takes over: the session ends (as the gate does, the screen goes) and Bo signs in. */
function switch_to_bo(client: QueryClient) {
  act(() => {
    sign_out_locally(client);
    client.setQueryData(QUERY_KEYS.auth, BO);
  });
  localStorage.setItem("lomarin.lastEmail", "bo@example.com");
}

/** The account's data left in the cache: anything but the session and this PC's own entries. */
const account_entries = (client: QueryClient) =>
  client
    .getQueryCache()
    .getAll()
    .map((query) => query.queryKey)
    .filter((key) => !(key.length === 1 && key[0] === "auth") && !MACHINE.has(String(key[0])));
/** Entries about this PC, not the account; they stay across a sign-out. */
const MACHINE = new Set(["settings", "leftOnThisPc", "appInfo", "mailPresets", "installedBrowsers", "wireguard"]);

const SERVER = {
  id: "6c0a3d0e-52a1-4c6b-9a57-0b1f4f3c2a10",
  region: "Europe",
  countryCode: "DE",
  city: "Frankfurt",
  online: true,
  load: "low",
};

const INCIDENT = {
  id: id(7),
  status: "active",
  startedAt: AT,
  completedAt: null,
  monitoringBoostUntil: null,
  steps: [],
};

const ACTION = {
  id: id(100),
  fixId: "f",
  kind: "k",
  title: "t",
  status: "in_progress",
  estimatedDelta: 1,
  createdAt: AT,
  updatedAt: AT,
};

const SCAN = {
  id: id(5),
  status: "queued",
  startedAt: AT,
  finishedAt: null,
  trigger: "manual",
  score: null,
  errorCode: null,
};

const CANDIDATE = {
  id: id(1),
  provider: "github",
  handle: "ana-official",
  profileUrl: "https://github.com/ana-official",
  reportUrl: "https://github.com/contact/report-abuse",
  signals: { username: 0.9 },
  score: 0.9,
  label: "high_similarity",
  status: "open",
  detectedAt: AT,
  forAccount: { id: id(9), provider: "github", handle: "ana" },
};

const PROVIDERS = {
  providers: [
    {
      id: "github",
      name: "GitHub",
      category: "creator",
      handleHint: "your-username",
      bioField: "Bio",
      available: true,
      verifyWith: ["bio"],
      scannedBy: "lomarin",
    },
  ],
};

const ACCOUNT = {
  id: id(5),
  provider: "github",
  handle: "ana",
  profileUrl: "https://github.com/ana",
  verificationMethod: "bio_code",
  groupId: null,
  verifiedAt: AT,
};
const GROUPS = [
  { id: id(21), name: "Work", kind: "work" },
  { id: id(22), name: "Games", kind: "gaming" },
];
const ALIAS = {
  id: id(1),
  address: "a1@alias.example",
  label: "Alias 1",
  serviceDomain: null,
  status: "active",
  createdAt: AT,
  received: 1,
  unexpected: 0,
  lastReceivedAt: AT,
};
const MESSAGE = {
  id: id(70),
  aliasId: id(1),
  senderDomain: "shop.example",
  senderVerified: true,
  subject: "Confirm",
  preview: "",
  receivedAt: AT,
  expiresAt: "2030-01-01T00:00:00Z",
};
const canary_routes: Record<string, Handler> = {
  "canary.aliases.list": () => ({ aliases: [ALIAS], domain: "alias.example", limit: null, receiving: true }),
  "canary.messages.list": () => ({ messages: [MESSAGE] }),
  "canary.messages.get": () => ({ ...MESSAGE, text: "hi", links: [] }),
  "canary.aliases.events": () => ({ events: [] }),
};
const WATCH_SETTINGS = {
  enabled: true,
  intervalHours: 24,
  minIntervalHours: 1,
  nextRunAt: null,
  lastRunAt: null,
  boosted: false,
};
const watch_routes: Record<string, Handler> = {
  "watch.settings.get": () => WATCH_SETTINGS,
  "watch.events.list": () => ({
    events: [
      {
        id: id(9),
        kind: "new_account",
        severity: "info",
        title: "A new account",
        detail: "",
        estimatedImpact: null,
        discoveredAt: AT,
        read: false,
      },
    ],
    unread: 1,
  }),
};
const REMOVAL = {
  id: id(11),
  broker: null,
  label: "Old address listing",
  status: "queued",
  submittedAt: null,
  removedAt: null,
  lastCheckedAt: null,
  nextCheckAt: null,
  recurrenceCount: 0,
  createdAt: AT,
};
const reborn_routes: Record<string, Handler> = {
  "reborn.brokers": () => ({ brokers: [] }),
  "reborn.removals.list": () => ({
    removals: [REMOVAL],
    stats: { active: 1, removed: 0, reappeared: 0, dueForRecheck: 0 },
  }),
};
const STEPS = LOCK_STEPS.map((step) => ({ key: step.key, status: "pending", completedAt: null }));
const session_of = (n: number, current: boolean) => ({
  id: id(n),
  clientKind: "desktop",
  userAgentSummary: current ? "This laptop" : "Other laptop",
  approximateNetwork: null,
  createdAt: AT,
  lastUsedAt: AT,
  current,
});
const security_routes: Record<string, Handler> = {
  "auth.2fa.status": () => ({ enabled: true, enabledAt: AT, recoveryCodesLeft: 5 }),
  "auth.security-events": () => ({ events: [] }),
  "auth.sessions.list": () => ({ sessions: [session_of(1, true), session_of(2, false)] }),
};
const PEER = {
  id: id(8),
  serverId: SERVER.id,
  label: "Old laptop",
  ipv4: "10.64.0.3",
  profile: "standard",
  createdAt: AT,
};
const relay_routes: Record<string, Handler> = {
  "relay.servers": () => ({ servers: [SERVER] }),
  "routes.profiles.list": () => ({
    profiles: [
      {
        key: "standard",
        name: "Standard",
        description: "d",
        settings: { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: false, keepalive: 25 },
        customized: false,
      },
    ],
    customizable: true,
  }),
  "relay.peers.list": () => ({ peers: [PEER], limit: 5 }),
};
const split_graph = () => ({
  nodes: [graph_node(1)],
  edges: [],
  groups: GROUPS,
  separations: [],
  lastScan: null,
});
const split_routes: Record<string, Handler> = {
  "graph.get": split_graph,
  "groups.list": () => ({ groups: GROUPS, separations: [] }),
  "accounts.list": () => ({ accounts: [] }),
  "scans.latest": () => ({ scan: null }),
};
const connection_routes: Record<string, Handler> = {
  "connections.list": () => ({
    browsers: [
      {
        id: id(30),
        browser: "chrome",
        label: "Chrome on the laptop",
        extensionVersion: "1.0.0",
        verifiedAt: AT,
        lastSeenAt: null,
      },
    ],
    mailboxes: [],
  }),
  "connections.findings.list": () => ({ findings: [] }),
};

const PICTURE = {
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

const settings_at = (tab: string) => <SettingsPage query={{ tab: tab as never }} />;

/** Signs in on the sign-in screen as Ana up to the step given. */
async function sign_in_as_ana(user: UserEvent) {
  await user.type(screen.getByLabelText("Email"), "ana@example.com");
  await user.type(screen.getByLabelText("Password"), "pw{Enter}");
}

/** Presses the button of that name once the screen shows it. */
const click = (name: string) => async (user: UserEvent) => user.click(await screen.findByRole("button", { name }, T));

/** Gives a new password twice, waits for its rating, and presses `submit`. */
async function choose_password(user: UserEvent, submit: string) {
  for (const label of ["New password", "Repeat password"]) {
    await user.click(screen.getByLabelText(label));
    await user.paste("tundra marble quiet orbit");
  }
  const button = screen.getByRole("button", { name: submit });
  await waitFor(() => expect(button).toBeEnabled(), T);
  await user.click(button);
}

interface Flow {
  /** The change or flow, as the user knows it. */
  name: string;
  screen: ReactNode;
  /** Starts signed out (the sign-in screen) instead of signed in as Ana. */
  signed_out?: boolean;
  commands?: Record<string, Handler>;
  routes?: Record<string, Handler>;
  /** The command, or "route:<id>", whose answer is held. */
  held: string;
  /** What the user does up to and including the press that sends it. */
  press: (user: UserEvent) => Promise<void>;
  /** The later steps of the flow, stopped by the same check, as "command" or "route:<id>". */
  covers?: string[];
  /** What the screen says when the held answer is a refusal, where it has words of its own. */
  refused?: string;
}

/**
 * Every change and flow of the page: a new one gets the check by adding a row. Each row's answer
 * is held until Ana's session has ended and Bo has signed in.
 */
const FLOWS: Flow[] = [
  {
    name: "Sign in",
    screen: <SignInScreen />,
    signed_out: true,
    commands: { auth_login: () => ({ ...ANA, twoFactorRequired: false }) },
    held: "auth_login",
    press: sign_in_as_ana,
  },
  {
    name: "Two-step sign-in code",
    screen: <SignInScreen />,
    signed_out: true,
    commands: {
      auth_login: () => ({ signedIn: false, email: null, userId: null, twoFactorRequired: true }),
      auth_login_2fa: () => ANA,
    },
    held: "auth_login_2fa",
    press: async (user) => {
      await sign_in_as_ana(user);
      await user.type(await screen.findByLabelText("Authenticator code"), "123456{Enter}");
    },
  },
  {
    name: "Scan now",
    screen: <ScanControl />,
    routes: { "scans.latest": () => ({ scan: null }), "scans.start": () => SCAN },
    held: "route:scans.start",
    press: click("Scan now"),
  },
  {
    name: "Fixes: Start 2 fixes",
    screen: <FixesPage query={{ select: null }} />,
    routes: {
      "graph.get": () => generate_record(60, 3),
      "actions.list": () => ({ actions: [] }),
      "scans.latest": () => ({ scan: null }),
      "actions.start": () => ACTION,
    },
    held: "route:actions.start",
    press: async (user) => {
      const fixes = await screen.findByRole("list", { name: "Fixes" }, T);
      const boxes = within(fixes).getAllByRole("checkbox");
      await user.click(boxes[0]!);
      await user.click(boxes[1]!);
      await user.click(screen.getByRole("button", { name: "Start 2 fixes" }));
    },
  },
  {
    name: "Lock: Start Lock now",
    screen: <LockPage />,
    routes: { "lock.active": () => ({ incident: null }), "lock.start": () => INCIDENT },
    held: "route:lock.start",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Something went wrong" }));
      await user.click(screen.getByRole("button", { name: "Start Lock now" }));
    },
  },
  {
    name: "Verified accounts: Get verification code",
    screen: <AccountsPage />,
    routes: {
      "accounts.list": () => ({ accounts: [] }),
      "accounts.providers": () => PROVIDERS,
      "groups.list": () => ({ groups: [], separations: [] }),
      "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
      "accounts.bio-code.start": () => ({
        challengeId: id(3),
        code: "lomarin-ANA",
        profileUrl: "https://github.com/ana",
        expiresAt: AT,
      }),
    },
    held: "route:accounts.bio-code.start",
    press: async (user) => {
      await user.type(await screen.findByLabelText("Username"), "ana");
      await user.click(screen.getByRole("button", { name: "Get verification code" }));
    },
  },
  {
    name: "Connections: remove a mailbox",
    screen: <ConnectionsPage />,
    commands: { mail_local: () => ({ mailboxes: [] }), mail_forget: () => null },
    routes: {
      "connections.list": () => ({ browsers: [], mailboxes: [MAILBOX] }),
      "connections.findings.list": () => ({ findings: [] }),
      "connections.remove": () => null,
    },
    held: "mail_forget",
    covers: ["route:connections.remove"],
    press: async (user) => {
      const row = (await screen.findByText("ann@example.com")).closest("li")!;
      await user.click(within(row).getByRole("button", { name: "Remove" }));
    },
  },
  {
    name: "Connections: check a mailbox now",
    screen: <ConnectionsPage />,
    commands: {
      mail_local: () => ({ mailboxes: [{ id: MAILBOX.id, lastScanAt: null, lastError: null }] }),
      mail_scan: () => ({ messages: 1, findings: 0, alerts: 0 }),
    },
    routes: {
      "connections.list": () => ({ browsers: [], mailboxes: [MAILBOX] }),
      "connections.findings.list": () => ({ findings: [] }),
    },
    held: "mail_scan",
    press: async (user) => {
      const row = (await screen.findByText("ann@example.com")).closest("li")!;
      await user.click(await within(row).findByRole("button", { name: "Check now" }));
    },
  },
  {
    name: "Mirror: Report it",
    screen: <MirrorPage />,
    commands: { "plugin:opener|open_url": () => null },
    routes: {
      "mirror.candidates.list": () => ({ candidates: [CANDIDATE], lastCheckedAt: null }),
      "accounts.providers": () => ({ providers: [] }),
      "mirror.candidates.update": () => ({ ...CANDIDATE, status: "reported" }),
    },
    held: "plugin:opener|open_url",
    covers: ["route:mirror.candidates.update"],
    refused: "Lomarin couldn’t open the report page on GitHub, so this look-alike isn’t marked as reported.",
    press: click("Report it"),
  },
  {
    name: "Relay: new connection",
    screen: <RelayPage />,
    commands: {
      "plugin:dialog|save": () => "/home/ana/lomarin-this-pc.conf",
      relay_prepare_key: () => ({ requestId: "r1", publicKey: "B".repeat(43) + "=" }),
      relay_write_config: () => null,
      relay_wireguard_installed: () => true,
    },
    routes: {
      "relay.servers": () => ({ servers: [SERVER] }),
      "routes.profiles.list": () => ({ profiles: [], customizable: false }),
      "relay.peers.list": () => ({ peers: [], limit: 5 }),
      "relay.peers.create": () => ({
        peer: {
          id: id(8),
          serverId: SERVER.id,
          label: "This PC",
          ipv4: "10.64.0.3",
          profile: "standard",
          createdAt: AT,
        },
        config: {
          address: "10.64.0.3/32",
          dns: [],
          peer: { publicKey: "S", endpoint: "e:51820", allowedIps: [], persistentKeepalive: 25 },
          killSwitch: false,
        },
      }),
    },
    held: "relay_prepare_key",
    covers: ["route:relay.peers.create", "relay_write_config", "route:relay.peers.revoke"],
    refused: "The relay server is not online right now. Try again in a few minutes.",
    press: async (user) => {
      const create = await screen.findByRole("button", { name: "Create connection" });
      await waitFor(() => expect(create).toBeEnabled());
      await user.click(create);
    },
  },
  {
    name: "Settings: Sign out of this PC",
    screen: settings_at("account"),
    commands: { auth_logout: () => null, app_info: () => ({ version: "0.1.0" }) },
    held: "auth_logout",
    press: async (user) => user.click(screen.getByRole("button", { name: "Sign out of this PC" })),
  },
  {
    name: "Settings: change the password",
    screen: settings_at("account"),
    commands: { app_info: () => ({ version: "0.1.0" }) },
    routes: { "auth.password.change": () => null },
    held: "route:auth.password.change",
    press: async (user) => {
      await user.type(screen.getByLabelText("Current password"), "old password");
      await user.type(screen.getByLabelText("New password"), "a much longer new password");
      await user.click(screen.getByRole("button", { name: "Change password" }));
    },
  },
  {
    name: "Settings: Export my data",
    screen: settings_at("account"),
    commands: { app_info: () => ({ version: "0.1.0" }), save_text: () => "/home/ana/lomarin-export.json" },
    routes: { "users.me": () => ({ id: "u1", email: "ana@example.com", createdAt: AT }) },
    held: "route:users.me",
    covers: ["save_text"],
    // A part that cannot be read never fails the export: the file marks it as missing.
    refused: "Your profile, ",
    press: async (user) => user.click(screen.getByRole("button", { name: "Export my data" })),
  },
  {
    name: "Settings: delete the account",
    screen: settings_at("account"),
    commands: { app_info: () => ({ version: "0.1.0" }), clear_this_pc: () => null },
    routes: {
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "users.delete": () => null,
    },
    held: "route:users.delete",
    covers: ["clear_this_pc"],
    press: async (user) => {
      await user.click(screen.getByRole("button", { name: "Delete account" }));
      await user.type(screen.getByLabelText("Your password"), "secret password");
      await user.click(screen.getByRole("button", { name: "Delete my account for good" }));
    },
  },
  {
    name: "Settings: turn on two-step sign-in",
    screen: settings_at("security"),
    routes: {
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "auth.sessions.list": () => ({ sessions: [] }),
      "auth.security-events": () => ({ events: [] }),
      "auth.2fa.setup": () => ({ secret: "JBSWY3DPEHPK3PXP", otpauthUri: "otpauth://totp/Lomarin:ana" }),
    },
    held: "route:auth.2fa.setup",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Turn on two-step sign-in" }, T));
      await user.type(screen.getByLabelText("Your password"), "pw");
      await user.click(screen.getByRole("button", { name: "Continue" }));
    },
  },
  {
    name: "Settings: Clear this PC",
    screen: settings_at("app"),
    commands: {
      app_info: () => ({ version: "0.1.0" }),
      "plugin:autostart|is_enabled": () => false,
      clear_this_pc: () => null,
    },
    held: "clear_this_pc",
    press: async (user) => {
      await user.click(screen.getByRole("button", { name: "Clear this PC" }));
      const group = screen.getByRole("group", { name: "Clear this PC" });
      await user.click(within(group).getByRole("button", { name: "Clear this PC" }));
    },
  },

  {
    name: "Verified accounts: change an account's group",
    screen: <AccountsPage />,
    routes: {
      "accounts.list": () => ({ accounts: [ACCOUNT] }),
      "accounts.providers": () => PROVIDERS,
      "groups.list": () => ({ groups: GROUPS, separations: [] }),
      "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
      "accounts.update": () => ({ ...ACCOUNT, groupId: id(21) }),
    },
    held: "route:accounts.update",
    press: async (user) => user.selectOptions(await screen.findByLabelText("Group for ana", {}, T), "Work"),
  },
  {
    name: "Verified accounts: remove an account",
    screen: <AccountsPage />,
    routes: {
      "accounts.list": () => ({ accounts: [ACCOUNT] }),
      "accounts.providers": () => PROVIDERS,
      "groups.list": () => ({ groups: [], separations: [] }),
      "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
      "accounts.remove": () => null,
    },
    held: "route:accounts.remove",
    press: async (user) => {
      const row = (await screen.findByText("ana", {}, T)).closest("li")!;
      await user.click(within(row).getByRole("button", { name: "Remove" }));
      await user.click(within(within(row).getByRole("group")).getByRole("button", { name: "Remove" }));
    },
  },
  {
    name: "Verified accounts: Check now",
    screen: <AccountsPage />,
    routes: {
      "accounts.list": () => ({ accounts: [] }),
      "accounts.providers": () => PROVIDERS,
      "groups.list": () => ({ groups: [], separations: [] }),
      "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
      "accounts.bio-code.start": () => ({
        challengeId: id(3),
        code: "lomarin-ANA",
        profileUrl: "https://github.com/ana",
        expiresAt: AT,
      }),
      "accounts.bio-code.check": () => ACCOUNT,
      "scans.latest": () => ({ scan: null }),
      "scans.start": () => SCAN,
    },
    held: "route:accounts.bio-code.check",
    covers: ["route:scans.start"],
    press: async (user) => {
      await user.type(await screen.findByLabelText("Username", {}, T), "ana");
      await user.click(screen.getByRole("button", { name: "Get verification code" }));
      await user.click(await screen.findByRole("button", { name: "Check now" }));
    },
  },
  {
    name: "Fixes: Mark done",
    screen: <FixesPage query={{ select: null }} />,
    routes: {
      "graph.get": () => ({ nodes: [graph_node(0)], edges: [], groups: [], separations: [], lastScan: null }),
      "scans.latest": () => ({ scan: null }),
      "actions.list": () => ({ actions: [{ ...ACTION, title: "Hide the email" }] }),
      "actions.update": () => ({ ...ACTION, status: "completed" }),
    },
    held: "route:actions.update",
    press: async (user) => {
      const progress = await screen.findByRole("region", { name: "In progress" }, T);
      await user.click(within(progress).getByRole("button", { name: "Mark done" }));
    },
  },
  {
    name: "Identity graph: Not mine",
    screen: (
      <GraphInspector
        graph={
          {
            nodes: [graph_node(1, { verification: "discovered" })],
            edges: [],
            groups: [],
            separations: [],
            lastScan: null,
          } as never
        }
        nodeId={id(1)}
        onClose={() => undefined}
      />
    ),
    routes: { "graph.nodes.update": () => graph_node(1, { verification: "dismissed" }) },
    held: "route:graph.nodes.update",
    press: async (user) => user.click(screen.getByRole("button", { name: "Not mine" })),
  },
  {
    name: "Canary: create an address",
    screen: <CanaryPage query={{ service: null }} />,
    routes: { ...canary_routes, "canary.aliases.create": () => ALIAS },
    held: "route:canary.aliases.create",
    press: async (user) => {
      await user.type(await screen.findByLabelText("Name", {}, T), "Shop");
      await user.click(screen.getByRole("button", { name: "Create address" }));
    },
  },
  {
    name: "Canary: disable an address",
    screen: <CanaryPage query={{ service: null }} />,
    routes: { ...canary_routes, "canary.aliases.update": () => ({ ...ALIAS, status: "disabled" }) },
    held: "route:canary.aliases.update",
    press: click("Disable address"),
  },
  {
    name: "Canary: delete a message",
    screen: <CanaryPage query={{ service: null }} />,
    routes: { ...canary_routes, "canary.messages.delete": () => null },
    held: "route:canary.messages.delete",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: /^Confirm/u }, T));
      await user.click(await screen.findByRole("button", { name: "Delete now" }));
    },
  },
  {
    name: "Watch: switch monitoring off",
    screen: <WatchPage />,
    routes: { ...watch_routes, "watch.settings.update": () => ({ ...WATCH_SETTINGS, enabled: false }) },
    held: "route:watch.settings.update",
    press: async (user) => user.click(await screen.findByRole("radio", { name: "Off" }, T)),
  },
  {
    name: "Watch: Scan now",
    screen: <WatchPage />,
    routes: { ...watch_routes, "watch.run": () => SCAN },
    held: "route:watch.run",
    press: click("Scan now"),
  },
  {
    name: "Watch: Mark all as read",
    screen: <WatchPage />,
    routes: { ...watch_routes, "watch.events.read": () => null },
    held: "route:watch.events.read",
    press: click("Mark all as read (1)"),
  },
  {
    name: "Reborn: I submitted it",
    screen: <RebornPage />,
    routes: {
      ...reborn_routes,
      "reborn.removals.update": () => ({ ...REMOVAL, status: "submitted", submittedAt: AT }),
    },
    held: "route:reborn.removals.update",
    press: click("I submitted it"),
  },
  {
    name: "Reborn: delete a removal",
    screen: <RebornPage />,
    routes: { ...reborn_routes, "reborn.removals.delete": () => null },
    held: "route:reborn.removals.delete",
    press: click("Delete"),
  },
  {
    name: "Lock: a step done",
    screen: <LockPage />,
    routes: {
      "lock.active": () => ({ incident: { ...INCIDENT, steps: STEPS } }),
      "lock.steps.update": () => ({ ...INCIDENT, steps: STEPS }),
    },
    held: "route:lock.steps.update",
    press: async (user) => user.click((await screen.findAllByRole("button", { name: "Done" }, T))[0]!),
  },
  {
    name: "Settings: sign out one session",
    screen: settings_at("security"),
    routes: { ...security_routes, "auth.sessions.revoke": () => null },
    held: "route:auth.sessions.revoke",
    press: click("Sign out"),
  },
  {
    name: "Settings: Sign out everywhere else",
    screen: settings_at("security"),
    routes: { ...security_routes, "auth.sessions.revoke-others": () => null },
    held: "route:auth.sessions.revoke-others",
    press: click("Sign out everywhere else"),
  },
  {
    name: "Relay: revoke a connection",
    screen: <RelayPage />,
    commands: { relay_wireguard_installed: () => true },
    routes: { ...relay_routes, "relay.peers.revoke": () => null },
    held: "route:relay.peers.revoke",
    press: click("Revoke"),
  },
  {
    name: "Relay: change a route profile",
    screen: <RelayPage />,
    commands: { relay_wireguard_installed: () => true },
    routes: { ...relay_routes, "routes.profiles.update": () => ({}) },
    held: "route:routes.profiles.update",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Adjust" }, T));
      await user.click(screen.getByRole("radio", { name: "Allow" }));
    },
  },
  {
    name: "Connections: disconnect a browser",
    screen: <ConnectionsPage />,
    commands: { mail_local: () => ({ mailboxes: [] }) },
    routes: { ...connection_routes, "connections.remove": () => null },
    held: "route:connections.remove",
    press: click("Disconnect"),
  },
  {
    name: "Connections: Show pairing code",
    screen: <ConnectionsPage />,
    commands: { mail_local: () => ({ mailboxes: [] }), installed_browsers: () => [] },
    routes: {
      ...connection_routes,
      "connections.browser.pairing": () => ({ code: "AB12-CD34", expiresAt: "2030-01-01T00:00:00Z" }),
    },
    held: "route:connections.browser.pairing",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Connect a browser" }, T));
      await user.click(await screen.findByRole("button", { name: "Show pairing code" }));
    },
  },
  {
    name: "Split: Add group",
    screen: <SplitPage />,
    routes: { ...split_routes, "groups.create": () => GROUPS[0] },
    held: "route:groups.create",
    press: async (user) => {
      await user.type(await screen.findByLabelText("New group", {}, T), "Family");
      await user.click(screen.getByRole("button", { name: "Add group" }));
    },
  },
  {
    name: "Split: Delete group",
    screen: <SplitPage />,
    routes: { ...split_routes, "groups.delete": () => null },
    held: "route:groups.delete",
    press: async (user) => {
      const list = await screen.findByRole("list", { name: "Identity groups" }, T);
      await user.click(within(list).getAllByRole("button", { name: "Delete" })[0]!);
      await user.click(screen.getByRole("button", { name: "Delete group" }));
    },
  },
  {
    name: "Split: Rename",
    screen: <SplitPage />,
    routes: { ...split_routes, "groups.update": () => GROUPS[0] },
    held: "route:groups.update",
    press: async (user) => {
      const list = await screen.findByRole("list", { name: "Identity groups" }, T);
      await user.click(within(list).getAllByRole("button", { name: "Rename" })[0]!);
      await user.type(screen.getByLabelText("Group name"), "s");
      await user.click(screen.getByRole("button", { name: "Save" }));
    },
  },
  {
    name: "Split: keep two groups separate",
    screen: <SplitPage />,
    routes: { ...split_routes, "groups.separations.set": () => ({ separations: [] }) },
    held: "route:groups.separations.set",
    press: async (user) => {
      const pairs = await screen.findByRole("list", { name: "Group pairs" }, T);
      await user.click(within(pairs).getByRole("radio", { name: "Keep separate" }));
    },
  },
  {
    name: "Create an account",
    screen: <SignInScreen />,
    signed_out: true,
    commands: { auth_register: () => ANA },
    held: "auth_register",
    press: async (user) => {
      await user.click(screen.getByRole("button", { name: "Create an account" }));
      await user.type(screen.getByLabelText("Email"), "ana@example.com");
      await choose_password(user, "Create account");
    },
  },
  {
    name: "Reset the password",
    screen: <SignInScreen />,
    signed_out: true,
    commands: { auth_reset: () => null },
    held: "auth_reset",
    press: async (user) => {
      await user.click(screen.getByRole("button", { name: "Forgot password?" }));
      await user.type(screen.getByLabelText("Reset code"), "code-from-support");
      await choose_password(user, "Set new password");
    },
  },
  {
    name: "Connections: connect a mailbox",
    screen: <ConnectionsPage />,
    commands: {
      mail_local: () => ({ mailboxes: [] }),
      mail_presets: () => ({
        oauth: { google: false, microsoft: false },
        presets: [{ appPasswordUrl: null, id: "imap", methods: ["app_password"], name: "Other (IMAP)", note: null }],
      }),
      mail_connect: () => ({ id: MAILBOX.id, address: "ann@example.com" }),
    },
    routes: {
      "connections.list": () => ({ browsers: [], mailboxes: [] }),
      "connections.findings.list": () => ({ findings: [] }),
    },
    held: "mail_connect",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Connect a mailbox" }, T));
      await user.click(await screen.findByRole("button", { name: "Other (IMAP)" }));
      await user.type(screen.getByLabelText("Email address"), "ann@example.com");
      await user.type(screen.getByLabelText("Password"), "pw 1");
      await user.type(screen.getByLabelText("IMAP server"), "127.0.0.1");
      await user.click(screen.getByRole("button", { name: "Connect with password" }));
    },
  },
  {
    name: "Connections: open the browser's extension page",
    screen: <ConnectionsPage />,
    commands: {
      mail_local: () => ({ mailboxes: [] }),
      installed_browsers: () => ["chrome"],
      open_browser_extensions: () => null,
    },
    routes: {
      "connections.list": () => ({ browsers: [], mailboxes: [] }),
      "connections.findings.list": () => ({ findings: [] }),
    },
    held: "open_browser_extensions",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Connect a browser" }, T));
      await user.click(await screen.findByRole("button", { name: /extension page$/u }));
    },
  },
  {
    name: "Connections: Show the extension folder",
    screen: <ConnectionsPage />,
    commands: {
      mail_local: () => ({ mailboxes: [] }),
      installed_browsers: () => ["chrome"],
      reveal_extension_folder: () => "/opt/lomarin/extension",
    },
    routes: {
      "connections.list": () => ({ browsers: [], mailboxes: [] }),
      "connections.findings.list": () => ({ findings: [] }),
    },
    held: "reveal_extension_folder",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Connect a browser" }, T));
      await user.click(await screen.findByRole("button", { name: "Show the extension folder" }));
    },
  },
  {
    name: "Connections: Done on a found service",
    screen: <ConnectionsPage />,
    commands: { mail_local: () => ({ mailboxes: [] }) },
    routes: {
      "connections.list": () => ({ browsers: [], mailboxes: [{ ...MAILBOX, openFindings: 1 }] }),
      "connections.findings.list": () => ({
        findings: [
          {
            id: id(20),
            connectionId: MAILBOX.id,
            domain: "paypal.com",
            kind: "account",
            category: null,
            count: 1,
            firstSeenAt: AT,
            lastSeenAt: AT,
            status: "open",
          },
        ],
      }),
      "connections.findings.update": () => null,
    },
    held: "route:connections.findings.update",
    press: async (user) => {
      const services = await screen.findByRole("list", { name: "Services found in your mail" }, T);
      await user.click(within(services).getByRole("button", { name: "Done" }));
    },
  },
  {
    name: "Post: choose a picture",
    screen: <PostPage />,
    commands: { "plugin:dialog|open": () => "/home/ana/one.png", post_analyze: () => PICTURE },
    held: "post_analyze",
    press: async (user) => user.click(screen.getByRole("button", { name: "Choose a picture" })),
  },
  {
    name: "Post: Save cleaned copy",
    screen: <PostPage />,
    commands: {
      "plugin:dialog|open": () => "/home/ana/one.png",
      post_analyze: () => PICTURE,
      "plugin:dialog|save": () => "/home/ana/one-clean.png",
      post_export: () => null,
    },
    held: "post_export",
    press: async (user) => {
      await user.click(screen.getByRole("button", { name: "Choose a picture" }));
      await user.click(await screen.findByRole("button", { name: "Save cleaned copy" }, T));
    },
  },
  {
    name: "Settings: turn off two-step sign-in",
    screen: settings_at("security"),
    routes: { ...security_routes, "auth.2fa.disable": () => null },
    held: "route:auth.2fa.disable",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Turn off" }, T));
      await user.type(screen.getByLabelText("Your password"), "pw");
      await user.type(screen.getByLabelText("Code from your authenticator app, or a backup code"), "123456");
      await user.click(
        within(screen.getByRole("heading", { name: "Turn off two-step sign-in" }).closest("form")!).getByRole(
          "button",
          { name: "Turn off" },
        ),
      );
    },
  },
  {
    name: "Settings: new backup codes",
    screen: settings_at("security"),
    routes: { ...security_routes, "auth.2fa.recovery-codes": () => ({ recoveryCodes: ["AAAAA-BBBBB"] }) },
    held: "route:auth.2fa.recovery-codes",
    covers: ["save_text"],
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "New backup codes" }, T));
      await user.type(screen.getByLabelText("Your password"), "pw");
      await user.type(screen.getByLabelText("Code from your authenticator app, or a backup code"), "123456");
      await user.click(screen.getByRole("button", { name: "Make new codes" }));
    },
  },
  {
    name: "Settings: turn on two-step sign-in with the app's code",
    screen: settings_at("security"),
    routes: {
      ...security_routes,
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "auth.2fa.setup": () => ({ secret: "JBSWY3DPEHPK3PXP", otpauthUri: "otpauth://totp/Lomarin:ana" }),
      "auth.2fa.enable": () => ({ recoveryCodes: ["AAAAA-BBBBB"] }),
    },
    held: "route:auth.2fa.enable",
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Turn on two-step sign-in" }, T));
      await user.type(screen.getByLabelText("Your password"), "pw");
      await user.click(screen.getByRole("button", { name: "Continue" }));
      await user.type(await screen.findByLabelText("Code from the app"), "123456");
      await user.click(screen.getByRole("button", { name: "Turn on" }));
    },
  },
  {
    name: "Settings: Keep running in the tray",
    screen: settings_at("app"),
    commands: {
      app_info: () => ({ version: "0.1.0" }),
      "plugin:autostart|is_enabled": () => false,
      settings_update: (args) => args.settings,
    },
    held: "settings_update",
    press: async (user) => user.click(await screen.findByRole("switch", { name: /Keep running in the tray/u }, T)),
  },
  {
    name: "Lock: end Lock",
    screen: <LockPage />,
    routes: {
      "lock.active": () => ({ incident: { ...INCIDENT, steps: STEPS } }),
      "lock.finish": () => ({ ...INCIDENT, steps: STEPS, status: "completed", completedAt: AT }),
    },
    held: "route:lock.finish",
    press: click("I’m safe again — end Lock"),
  },
  {
    name: "Mirror: Check now",
    screen: <MirrorPage />,
    routes: {
      "mirror.candidates.list": () => ({ candidates: [], lastCheckedAt: null }),
      "accounts.providers": () => PROVIDERS,
      "mirror.check": () => ({ candidates: [], lastCheckedAt: AT }),
    },
    held: "route:mirror.check",
    press: click("Check now"),
  },
  {
    name: "Reborn: Add removal",
    screen: <RebornPage />,
    routes: { ...reborn_routes, "reborn.removals.create": () => REMOVAL },
    held: "route:reborn.removals.create",
    press: async (user) => {
      await user.type(await screen.findByLabelText("What should be removed", {}, T), "Old listing");
      await user.click(screen.getByRole("button", { name: "Add removal" }));
    },
  },
];

/** The bridge of `flow`'s commands and routes, with the answer of the one it holds kept back. */
function bridge_holding(flow: Flow) {
  const hold = held();
  const commands = { ...flow.commands };
  const routes = { ...flow.routes };
  const table = flow.held.startsWith("route:") ? routes : commands;
  const name = flow.held.replace(/^route:/u, "");
  const answer = table[name];
  expect(answer, `the held ${flow.held} has an answer`).toBeDefined();
  table[name] = (args) => hold.gate.then(() => answer!(args));
  const calls = bridge({ settings_get: () => SETTINGS, ...commands }, routes);
  return { hold, calls };
}

describe("a held answer, released after the session ended and Bo signed in", () => {
  it.each(FLOWS.map((flow) => [flow.name, flow] as const))(
    "%s sends nothing more and leaves nothing",
    async (_name, flow) => {
      const { hold, calls } = bridge_holding(flow);
      if (flow.signed_out) localStorage.setItem("lomarin.lastEmail", "ana@example.com");
      const { client, view } = page(flow.screen, flow.signed_out ? SIGNED_OUT : ANA);
      await flow.press(userEvent.setup());
      await waitFor(() => expect(calls.map(call_name)).toContain(flow.held), T);

      const sent = calls.length;
      view.unmount();
      switch_to_bo(client);
      hold.release();
      await settle();

      expect(calls.slice(sent).map(call_name)).toEqual([]);
      expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(BO);
      expect(localStorage.getItem("lomarin.lastEmail")).toBe("bo@example.com");
      expect(account_entries(client)).toEqual([]);
    },
  );
});

/** The refusal every row's held answer ends with below, and what the page says of it. */
const REFUSAL = { code: "SERVICE_UNAVAILABLE", retryable: true };
const REFUSAL_TEXT = "Lomarin’s server is temporarily unavailable. Try again in a moment.";

describe("a held answer that ends refused", () => {
  it.each(FLOWS.map((flow) => [flow.name, flow] as const))("%s says so on screen", async (_name, flow) => {
    const { hold, calls } = bridge_holding(flow);
    page(flow.screen, flow.signed_out ? SIGNED_OUT : ANA);
    await flow.press(userEvent.setup());
    await waitFor(() => expect(calls.map(call_name)).toContain(flow.held), T);

    hold.release(REFUSAL);
    await waitFor(() => expect(document.body.textContent).toContain(flow.refused ?? REFUSAL_TEXT), T);
  });
});

/** The page's own modules below `folder`. */
function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/u.test(name) ? [path] : [];
  });
}

/** Native commands that only read; every other command of the facade changes something. */
const READING_COMMANDS = new Set([
  "appReady",
  "appInfo",
  "settingsGet",
  "mailPresets",
  "mailLocal",
  "installedBrowsers",
  "authStatus",
  "relayWireguardInstalled",
  "openLogFolder",
  "log",
]);

const snake = (name: string) =>
  name.replace(/[A-Z]/gu, (letter) => `_${letter.toLowerCase()}`).replace(/(\d+)/gu, "_$1");

describe("the table of held answers", () => {
  const files = [...sources("src/screens"), ...sources("src/signin"), "src/data/hooks.ts"];

  it("has a row for every change a screen sends", () => {
    const tables = ROUTE_TABLES as unknown as Record<string, Record<string, { id: string; method: string }>>;
    const changes = new Set<string>();
    for (const file of files) {
      const text = readFileSync(file, "utf8");
      for (const [, table, name] of text.matchAll(/\b([A-Z]+_ROUTES)\.(\w+)/gu)) {
        const route = tables[table!]?.[name!];
        if (route && route.method !== "GET") changes.add(`route:${route.id}`);
      }
      for (const [, name] of text.matchAll(/\bcommands\.(\w+)/gu)) {
        if (!READING_COMMANDS.has(name!)) changes.add(snake(name!));
      }
    }
    const rows = new Set(FLOWS.flatMap((flow) => [flow.held, ...(flow.covers ?? [])]));
    expect([...changes].filter((change) => !rows.has(change)).sort()).toEqual([]);
  });

  it("screens run what a button starts only as a press", () => {
    const outside = files.flatMap((file) => {
      const text = readFileSync(file, "utf8");
      return /\buseMutation\b|\bsession_check\b/u.test(text) ? [file] : [];
    });
    expect(outside).toEqual([]);
  });
});
