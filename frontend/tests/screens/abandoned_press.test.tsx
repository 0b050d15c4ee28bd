// A press the user has moved on from (went back, cancelled, picked another site or node, saved
// another server) is over: its answer, let go afterwards, shows and changes nothing.
import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { create_query_client, SIGNED_OUT } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import { GraphInspector } from "../../src/screens/graph/GraphInspector";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { SignInScreen } from "../../src/signin/SignInScreen";
import { ANA, AT, BO, bridge, graph_node, held, id, SETTINGS, settle, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  localStorage.clear();
});

const T = { timeout: 20_000 };

function page(element: ReactNode, auth: object = ANA) {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, auth);
  const wrap = (child: ReactNode) => (
    <QueryClientProvider client={client}>
      <MemoryRouter>{child}</MemoryRouter>
    </QueryClientProvider>
  );
  const view = render(wrap(element));
  return { client, rerender: (next: ReactNode) => view.rerender(wrap(next)) };
}

describe("an answer to a press the user has moved on from", () => {
  it("sign-in: Ana's code, answered after she went back and Bo signed in, signs nobody in as Ana", async () => {
    const code = held();
    bridge(
      {
        settings_get: () => SETTINGS,
        auth_login: (args) =>
          args.email === "ana@example.com"
            ? { signedIn: false, email: null, userId: null, twoFactorRequired: true }
            : { ...BO, twoFactorRequired: false },
        auth_login_2fa: () => code.gate.then(() => ANA),
      },
      {},
    );
    const { client } = page(<SignInScreen />, SIGNED_OUT);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText("Email"), "ana@example.com");
    await user.type(screen.getByLabelText("Password"), "pw{Enter}");
    await user.type(await screen.findByLabelText("Authenticator code"), "123456{Enter}");
    await waitFor(() => expect(screen.getByRole("button", { name: "Sign in" })).toHaveAttribute("aria-busy", "true"));
    await user.click(screen.getByRole("button", { name: "Back" }));
    await user.clear(screen.getByLabelText("Email"));
    await user.type(screen.getByLabelText("Email"), "bo@example.com");
    await user.type(screen.getByLabelText("Password"), "pw{Enter}");
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject(BO));

    code.release();
    await settle();
    expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject(BO);
    expect(localStorage.getItem("lomarin.lastEmail")).toBe("bo@example.com");
  });

  it("sign-in: an answer from the server the address was changed away from signs nobody in", async () => {
    const login = held();
    let settings = SETTINGS;
    bridge(
      {
        settings_get: () => settings,
        settings_update: (args) => {
          settings = args.settings as typeof SETTINGS;
          return settings;
        },
        auth_login: () => login.gate.then(() => ({ ...ANA, twoFactorRequired: false })),
      },
      {},
    );
    const { client } = page(<SignInScreen />, SIGNED_OUT);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText("Email"), "ana@example.com");
    await user.type(screen.getByLabelText("Password"), "pw{Enter}");
    fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    await user.click(await screen.findByRole("button", { name: "Change" }));
    const field = screen.getByLabelText("Server address");
    await user.clear(field);
    await user.type(field, "https://other.example");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Server other.example")).toBeInTheDocument();

    login.release();
    await settle();
    expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT);
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
  });

  it("Verified accounts: the code asked for one site never shows once another site is picked", async () => {
    const start = held();
    const provider = (id: string, name: string) => ({
      id,
      name,
      category: "work",
      handleHint: "you",
      bioField: "bio",
      available: true,
      verifyWith: ["bio"],
      scannedBy: "lomarin",
    });
    bridge(
      {},
      {
        "accounts.providers": () => ({ providers: [provider("github", "GitHub"), provider("gitlab", "GitLab")] }),
        "accounts.list": () => ({ accounts: [] }),
        "groups.list": () => ({ groups: [], separations: [] }),
        "graph.get": () => ({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }),
        "accounts.bio-code.start": () =>
          start.gate.then(() => ({
            challengeId: id(40),
            code: "lomarin-GITHUB",
            profileUrl: "https://github.com/ana",
            expiresAt: AT,
          })),
      },
    );
    page(<AccountsPage />);
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText("Username", {}, T), "ana");
    await user.click(screen.getByRole("button", { name: "Get verification code" }));
    await user.click(screen.getByRole("button", { name: "GitLab" }));

    start.release();
    await settle();
    expect(screen.queryByText("lomarin-GITHUB")).toBeNull();
    expect(screen.queryByRole("button", { name: /Open .* profile/u })).toBeNull();
    expect(screen.getByRole("button", { name: "Get verification code" })).not.toHaveAttribute("aria-busy", "true");
  });

  it("two-step set-up: Cancel while Continue is under way, and the code to scan never opens", async () => {
    const setup = held();
    bridge(
      { app_info: () => ({ version: "0.1.0" }) },
      {
        "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
        "auth.sessions.list": () => ({ sessions: [] }),
        "auth.security-events": () => ({ events: [] }),
        "auth.2fa.setup": () =>
          setup.gate.then(() => ({ secret: "JBSWY3DPEHPK3PXP", otpauthUri: "otpauth://totp/Lomarin:ana" })),
      },
    );
    page(<SettingsPage query={{ tab: "security" }} />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Turn on two-step sign-in" }, T));
    await user.type(screen.getByLabelText("Your password"), "pw");
    await user.click(screen.getByRole("button", { name: "Continue" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));

    setup.release();
    await settle();
    expect(screen.queryByRole("heading", { name: /Scan this code/u })).toBeNull();
    expect(screen.getByRole("button", { name: "Turn on two-step sign-in" })).toBeInTheDocument();
  });

  it("Identity graph: node A's change, failing after node B was selected, leaves B's panel alone", async () => {
    const change = held();
    const graph = {
      nodes: [graph_node(1, { verification: "discovered" }), graph_node(2, { verification: "discovered" })],
      edges: [],
      groups: [],
      separations: [],
      lastScan: null,
    } as unknown as GraphRecord;
    const routes: Record<string, Handler> = { "graph.nodes.update": () => change.gate.then(() => null) };
    bridge({}, routes);
    const inspector = (node: number) => <GraphInspector graph={graph} nodeId={id(node)} onClose={() => undefined} />;
    const view = page(inspector(1));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Not mine" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Not mine" })).toHaveAttribute("aria-busy", "true"));

    view.rerender(inspector(2));
    const panel = screen.getByRole("complementary", { name: "Selected item" });
    expect(within(panel).getByText("node 2")).toBeInTheDocument();
    for (const name of ["This is mine", "Not mine"]) {
      expect(within(panel).getByRole("button", { name })).not.toHaveAttribute("aria-busy", "true");
      expect(within(panel).getByRole("button", { name })).not.toHaveAttribute("aria-disabled");
    }

    change.release({ code: "NOT_FOUND", retryable: false });
    await settle();
    expect(within(panel).queryByRole("alert")).toBeNull();
    expect(screen.queryByText("That item no longer exists.")).toBeNull();
  });
});
