// Held answers: a command's answer is held, the world changes (the session ends and someone else
// signs in, or the user moves on), then the answer is let go. Whatever the press started must
// stop there: no further command is sent, and nothing of the first press is shown or saved.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { create_query_client, sign_out_locally, SIGNED_OUT } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import FixesPage from "../../src/screens/fixes/FixesPage";
import LockPage from "../../src/screens/lock/LockPage";
import MirrorPage from "../../src/screens/mirror/MirrorPage";
import RelayPage from "../../src/screens/relay/RelayPage";
import { ScanControl } from "../../src/screens/shared/ScanControl";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { SignInScreen } from "../../src/signin/SignInScreen";
import { generate_record } from "../model/fixtures";
import { AT, MAILBOX, bridge, id, type Call, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  localStorage.clear();
});

const T = { timeout: 20_000 };
const ANA = { signedIn: true, email: "ana@example.com", userId: "u1" };
const BO = { signedIn: true, email: "bo@example.com", userId: "u2" };
const SETTINGS = {
  apiBaseUrl: "https://api.example",
  motion: "system",
  keepInTray: true,
  notifications: { watch: true, canary: true, mailSecurity: true },
};

/** An answer the test lets go when it wants. */
function held() {
  let release: () => void = () => undefined;
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  return { gate, release: () => release() };
}

/** The name a call is listed under: the command, or "route:<id>" for an API route. */
const call_name = (call: Call) => (call.name === "api_request" ? `route:${String(call.args.route)}` : call.name);

/** Lets every answer let go run its course (the flows wait on several tasks between steps). */
async function settle() {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 40));
    });
  }
}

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
const MACHINE = new Set(["settings", "appInfo", "mailPresets", "installedBrowsers", "wireguard"]);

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

const settings_at = (tab: string) => <SettingsPage query={{ tab: tab as never }} />;

/** Signs in on the sign-in screen as Ana up to the step given. */
async function sign_in_as_ana(user: UserEvent) {
  await user.type(screen.getByLabelText("Email"), "ana@example.com");
  await user.type(screen.getByLabelText("Password"), "pw{Enter}");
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
    press: async (user) => user.click(await screen.findByRole("button", { name: "Scan now" })),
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
    press: async (user) => user.click(await screen.findByRole("button", { name: "Report it" })),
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
];

describe("a held answer, released after the session ended and Bo signed in", () => {
  it.each(FLOWS.map((flow) => [flow.name, flow] as const))("%s sends nothing more and leaves nothing", async (_name, flow) => {
    const hold = held();
    const commands = { ...flow.commands };
    const routes = { ...flow.routes };
    const table = flow.held.startsWith("route:") ? routes : commands;
    const name = flow.held.replace(/^route:/u, "");
    const answer = table[name];
    expect(answer, `the held ${flow.held} has an answer`).toBeDefined();
    table[name] = (args) => hold.gate.then(() => answer!(args));
    const calls = bridge({ settings_get: () => SETTINGS, ...commands }, routes);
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
  });
});
