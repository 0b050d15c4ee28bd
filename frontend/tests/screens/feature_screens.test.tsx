import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { RouterProvider, createMemoryRouter, useSearchParams } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { QUERY_KEYS } from "../../src/data/query_keys";
import RelayPage from "../../src/screens/relay/RelayPage";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { parse_tab } from "../../src/screens/settings/settings_rules";

afterEach(() => {
  delete window.__LOMARIN__;
  window.localStorage.clear();
});

type Handler = (args: Record<string, unknown>) => unknown;

/** A fake native side: commands by name, API routes by id; anything else fails as "INTERNAL". */
function bridge(commands: Record<string, Handler>, routes: Record<string, Handler>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  window.__LOMARIN__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const handler = name === "api_request" ? routes[String(args.route)] : commands[name];
      if (!handler) throw { code: "INTERNAL", retryable: false };
      return handler(args);
    }),
  };
  return calls;
}

const fail = (code: string) => () => {
  throw { code, retryable: false };
};

const SIGNED_IN = { signedIn: true, email: "ana@example.com", userId: "u1" };
const SETTINGS = {
  apiBaseUrl: "https://api.example",
  motion: "system",
  keepInTray: true,
  notifications: { watch: true, canary: true, mailSecurity: true },
};

function Settings() {
  const [search] = useSearchParams();
  return <SettingsPage query={{ tab: parse_tab(search.get("tab")) }} />;
}

function show(path: string, element: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  client.setQueryData(QUERY_KEYS.auth, SIGNED_IN);
  const router = createMemoryRouter(
    [
      { path: "/settings", element },
      { path: "/relay", element },
      { path: "/ledger", element: <p>ledger</p> },
    ],
    { initialEntries: ["/ledger", path], initialIndex: 1 },
  );
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { client, router };
}

const BASE_COMMANDS: Record<string, Handler> = {
  auth_status: () => SIGNED_IN,
  settings_get: () => SETTINGS,
  app_info: () => ({ version: "0.1.0" }),
  "plugin:autostart|is_enabled": () => false,
};

describe("Settings tabs", () => {
  it("shows Account for an unknown tab and moves with the arrow keys without a new history entry", async () => {
    bridge(BASE_COMMANDS, { "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }) });
    const { router } = show("/settings?tab=nonsense", <Settings />);
    const account = screen.getByRole("tab", { name: "Account" });
    expect(account).toHaveAttribute("aria-selected", "true");
    account.focus();
    fireEvent.keyDown(account, { key: "ArrowRight" });
    await waitFor(() => expect(screen.getByRole("tab", { name: "Security" })).toHaveAttribute("aria-selected", "true"));
    expect(screen.getByRole("tab", { name: "Security" })).toHaveFocus();
    expect(router.state.location.search).toBe("?tab=security");
    // Back goes to the page before Settings, not to the other tab.
    void router.navigate(-1);
    await waitFor(() => expect(router.state.location.pathname).toBe("/ledger"));
  });
});

describe("Settings failures that leave the user wrong about their data are shown", () => {
  it("a failed sign-out of this PC says so and keeps the user signed in", async () => {
    bridge({ ...BASE_COMMANDS, auth_logout: fail("SECURE_STORAGE_UNAVAILABLE") }, {});
    const { client } = show("/settings?tab=account", <Settings />);
    await userEvent.click(screen.getByRole("button", { name: "Sign out of this PC" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("couldn’t remove your sign-in from this PC");
    expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_IN);
  });

  it("a successful sign-out drops the account's data", async () => {
    bridge({ ...BASE_COMMANDS, auth_logout: () => null }, {});
    const { client } = show("/settings?tab=account", <Settings />);
    client.setQueryData(QUERY_KEYS.watchEvents, { events: [], unread: 0 });
    await userEvent.click(screen.getByRole("button", { name: "Sign out of this PC" }));
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject({ signedIn: false }));
    expect(client.getQueryData(QUERY_KEYS.watchEvents)).toBeUndefined();
  });

  it("a failed clear of this PC shows the error and keeps the user signed in", async () => {
    bridge({ ...BASE_COMMANDS, clear_this_pc: fail("SECURE_STORAGE_UNAVAILABLE") }, {});
    window.localStorage.setItem("lomarin.lastEmail", "ana@example.com");
    const { client } = show("/settings?tab=app", <Settings />);
    await userEvent.click(screen.getByRole("button", { name: "Clear this PC" }));
    const group = screen.getByRole("group", { name: "Clear this PC" });
    await userEvent.click(within(group).getByRole("button", { name: "Clear this PC" }));
    expect(await screen.findByText(/The system keyring isn’t available/u)).toHaveAttribute("role", "alert");
    expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_IN);
    expect(window.localStorage.getItem("lomarin.lastEmail")).toBe("ana@example.com");
  });

  it("a deletion whose clear fails tells what is left, then signs out", async () => {
    const calls = bridge(
      { ...BASE_COMMANDS, clear_this_pc: fail("INTERNAL") },
      {
        "auth.2fa.status": () => ({ enabled: true, enabledAt: null, recoveryCodesLeft: 3 }),
        "users.delete": () => null,
      },
    );
    window.localStorage.setItem("lomarin.lastEmail", "ana@example.com");
    const { client } = show("/settings?tab=account", <Settings />);
    await userEvent.click(screen.getByRole("button", { name: "Delete account" }));
    await userEvent.type(screen.getByLabelText("Your password"), "secret password");
    const code = await screen.findByLabelText("Code from your authenticator app, or a backup code");
    const submit = screen.getByRole("button", { name: "Delete my account for good" });
    await userEvent.type(code, "12345");
    expect(submit).toBeDisabled();
    await userEvent.type(code, "6");
    await userEvent.click(submit);
    expect(await screen.findByRole("heading", { name: "Your account is deleted" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("lomarin --forget-this-pc");
    const sent = calls.find((c) => c.args.route === "users.delete")!.args.body;
    expect(sent).toEqual({ password: "secret password", code: "123456" });
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject({ signedIn: false }));
    expect(window.localStorage.getItem("lomarin.lastEmail")).toBeNull();
  });

  it("an export with a failing source still saves a file with that key marked unavailable", async () => {
    let saved: { kind: string; contents: string; date: string } | null = null;
    bridge(
      {
        ...BASE_COMMANDS,
        save_text: (args) => {
          saved = args as typeof saved;
          return "/home/ana/lomarin-export.json";
        },
      },
      {
        "lock.active": fail("SERVICE_UNAVAILABLE"),
        "watch.settings.get": () => ({
          enabled: true,
          intervalHours: 24,
          minIntervalHours: 1,
          nextRunAt: null,
          lastRunAt: null,
          boosted: false,
        }),
      },
    );
    show("/settings?tab=account", <Settings />);
    await userEvent.click(screen.getByRole("button", { name: "Export my data" }));
    expect(await screen.findByText("Saved.")).toBeInTheDocument();
    const file = JSON.parse(saved!.contents);
    expect(saved!.kind).toBe("data-export");
    expect(saved!.date).toMatch(/^\d{4}-\d{2}-\d{2}$/u);
    expect(file.appVersion).toBe("0.1.0");
    expect(file.data.lock).toEqual({ unavailable: "Could not be read. Try the export again." });
    expect(file.data.watchSettings).toMatchObject({ intervalHours: 24 });
  });
});

describe("two-step sign-in", () => {
  it("turns on with a six-digit code and shows the backup codes once", async () => {
    const uri = "otpauth://totp/Lomarin:ana%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Lomarin";
    bridge(BASE_COMMANDS, {
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "auth.2fa.setup": () => ({ secret: "JBSWY3DPEHPK3PXP", otpauthUri: uri }),
      "auth.2fa.enable": () => ({ recoveryCodes: ["AAAAA-BBBBB", "CCCCC-DDDDD"] }),
    });
    show("/settings?tab=security", <Settings />);
    await userEvent.click(await screen.findByRole("button", { name: "Turn on two-step sign-in" }));
    await userEvent.type(screen.getByLabelText("Your password"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(await screen.findByRole("img", { name: "QR code for your authenticator app" })).toBeInTheDocument();
    expect(screen.getByText("JBSW Y3DP EHPK 3PXP")).toBeInTheDocument();
    const field = screen.getByLabelText("Code from the app");
    const turn_on = screen.getByRole("button", { name: "Turn on" });
    await userEvent.type(field, "12345");
    expect(turn_on).toBeDisabled();
    await userEvent.type(field, "67");
    expect(turn_on).toBeDisabled();
    await userEvent.clear(field);
    await userEvent.type(field, "123 456");
    expect(turn_on).toBeEnabled();
    await userEvent.click(turn_on);
    const list = await screen.findByRole("list", { name: "Backup codes" });
    expect(screen.getByRole("heading", { name: "Save your backup codes" })).toHaveFocus();
    expect(
      within(list)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["AAAAA-BBBBB", "CCCCC-DDDDD"]);
    await userEvent.click(screen.getByRole("button", { name: "I saved them" }));
    expect(screen.queryByRole("list", { name: "Backup codes" })).toBeNull();
    expect(screen.getByRole("heading", { name: /^Two-step sign-in/u })).toHaveFocus();
  });

  it.each([
    [2, "2 backup codes left. Make new ones soon."],
    [0, "No backup codes left. Make new ones so you can still sign in if you lose your phone."],
  ])("with %i codes left reads its line", async (left, line) => {
    bridge(BASE_COMMANDS, {
      "auth.2fa.status": () => ({ enabled: true, enabledAt: "2026-11-02T10:00:00Z", recoveryCodesLeft: left }),
    });
    show("/settings?tab=security", <Settings />);
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(screen.getByText(/^On since Nov 2, 2026\./u)).toBeInTheDocument();
  });
});

describe("Relay", () => {
  it("a failed file write revokes the new connection, reports the error and lists no connection", async () => {
    const peers: { id: string }[] = [];
    const server = {
      id: "6c0a3d0e-52a1-4c6b-9a57-0b1f4f3c2a10",
      region: "Europe",
      countryCode: "DE",
      city: "Frankfurt",
      online: true,
      load: "low",
    };
    const calls = bridge(
      {
        ...BASE_COMMANDS,
        "plugin:dialog|save": () => "/home/ana/lomarin-my-laptop.conf",
        relay_prepare_key: () => ({ requestId: "r1", publicKey: "B".repeat(43) + "=" }),
        relay_write_config: fail("INTERNAL"),
        relay_wireguard_installed: () => true,
      },
      {
        "relay.servers": () => ({ servers: [server] }),
        "routes.profiles.list": () => ({ profiles: [], customizable: false }),
        "relay.peers.list": () => ({ peers, limit: 5 }),
        "relay.peers.create": () => {
          const peer = {
            id: "5d0c2b4e-0d6b-4c47-9f55-2e8c9a2d1f01",
            serverId: server.id,
            label: "My Laptop!",
            ipv4: "10.64.0.3",
            profile: "standard",
            createdAt: "2026-12-14T10:00:00Z",
          };
          peers.push(peer);
          return {
            peer,
            config: {
              address: "10.64.0.3/32",
              dns: [],
              peer: { publicKey: "S", endpoint: "e:51820", allowedIps: [], persistentKeepalive: 25 },
              killSwitch: false,
            },
          };
        },
        "relay.peers.revoke": (args) => {
          const at = peers.findIndex((p) => p.id === (args.params as { id: string }).id);
          peers.splice(at, 1);
          return null;
        },
      },
    );
    show("/relay", <RelayPage />);
    const name = await screen.findByLabelText("Name for this connection");
    await userEvent.clear(name);
    await userEvent.type(name, "My Laptop!");
    const create = screen.getByRole("button", { name: "Create connection" });
    await waitFor(() => expect(create).toBeEnabled());
    await userEvent.click(create);
    expect(await screen.findByRole("alert")).toHaveTextContent("Something went wrong on Lomarin’s side.");
    expect(calls.find((c) => c.name === "plugin:dialog|save")?.args).toMatchObject({
      options: { defaultPath: "lomarin-my-laptop.conf" },
    });
    expect(calls.some((c) => c.args.route === "relay.peers.revoke")).toBe(true);
    expect(await screen.findByText("No connections yet")).toBeInTheDocument();
  });
});

describe("Relay route profiles", () => {
  it("two quick changes to one profile both reach the server", async () => {
    let stored = { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: false, keepalive: 25 };
    const bodies: unknown[] = [];
    const profile = () => ({ key: "standard", name: "Standard", description: "d", settings: stored, customized: true });
    bridge(
      { ...BASE_COMMANDS, relay_wireguard_installed: () => true },
      {
        "relay.servers": () => ({ servers: [] }),
        "relay.peers.list": () => ({ peers: [], limit: 5 }),
        "routes.profiles.list": () => ({ profiles: [profile()], customizable: true }),
        "routes.profiles.update": async (args) => {
          const body = args.body as { settings: typeof stored };
          bodies.push(body);
          await new Promise((resolve) => setTimeout(resolve, 30));
          stored = body.settings;
          return profile();
        },
      },
    );
    show("/relay", <RelayPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Adjust" }));
    await userEvent.click(screen.getByRole("radio", { name: "Keep local network" }));
    await userEvent.click(screen.getByRole("radio", { name: "Allow" }));
    await waitFor(() => expect(bodies).toHaveLength(2));
    await waitFor(() => expect(stored).toMatchObject({ tunnel: "split", ipv6: "allow", dns: "filtered" }));
  });
});
