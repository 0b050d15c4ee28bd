// A press the user has moved on from (went back, cancelled, picked another site or node, saved
// another server) is over: its answer, let go afterwards, shows and changes nothing.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import type { GraphRecord } from "../../src/contract/records";
import { create_query_client, sign_out_locally, SIGNED_OUT } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import { GraphInspector } from "../../src/screens/graph/GraphInspector";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { SignInScreen } from "../../src/signin/SignInScreen";
import {
  ANA,
  AT,
  BO,
  bridge,
  fail,
  graph_node,
  held,
  id,
  routes_called,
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

/** Two-step status answers, as "auth.2fa.status" gives them. */
const TWO_STEP_OFF = { enabled: false, enabledAt: null, recoveryCodesLeft: 0 };
const two_step_on = (left: number) => ({ enabled: true, enabledAt: AT, recoveryCodesLeft: left });

/** Fills the open two-step form with a password and, when it asks for one, a code. */
async function fill_two_step_form(user: ReturnType<typeof userEvent.setup>) {
  await user.type(screen.getByLabelText("Your password"), "pw");
  const code = screen.queryByLabelText("Code from your authenticator app, or a backup code");
  if (code) await user.type(code, "123456");
}

interface TwoStepCase {
  name: string;
  before: object;
  /** The route whose answer is held, and its answer. */
  route: string;
  answer: unknown;
  /** The status the server gives once the change is made. */
  after: object;
  /** From the section's first button up to the press whose answer is held. */
  press: (user: ReturnType<typeof userEvent.setup>) => Promise<void>;
  /** The backup codes offered only once, when the change makes any. */
  codes?: string[];
  /** What the section says once back at rest. */
  then: RegExp;
}

const TWO_STEP_CASES: TwoStepCase[] = [
  {
    name: "new backup codes",
    before: two_step_on(5),
    route: "auth.2fa.recovery-codes",
    answer: { recoveryCodes: ["NEWAA-11111", "NEWBB-22222"] },
    after: two_step_on(10),
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "New backup codes" }, T));
      await fill_two_step_form(user);
      await user.click(screen.getByRole("button", { name: "Make new codes" }));
    },
    codes: ["NEWAA-11111", "NEWBB-22222"],
    then: /^10 backup codes left\.$/u,
  },
  {
    name: "turning it on with the app's code",
    before: TWO_STEP_OFF,
    route: "auth.2fa.enable",
    answer: { recoveryCodes: ["FIRST-11111"] },
    after: two_step_on(10),
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Turn on two-step sign-in" }, T));
      await fill_two_step_form(user);
      await user.click(screen.getByRole("button", { name: "Continue" }));
      await user.type(await screen.findByLabelText("Code from the app"), "123456");
      await user.click(screen.getByRole("button", { name: "Turn on" }));
    },
    codes: ["FIRST-11111"],
    then: /^10 backup codes left\.$/u,
  },
  {
    name: "turning it off",
    before: two_step_on(5),
    route: "auth.2fa.disable",
    answer: null,
    after: TWO_STEP_OFF,
    press: async (user) => {
      await user.click(await screen.findByRole("button", { name: "Turn off" }, T));
      await fill_two_step_form(user);
      const form = screen.getByRole("heading", { name: "Turn off two-step sign-in" }).closest("form")!;
      await user.click(within(form).getByRole("button", { name: "Turn off" }));
    },
    then: /^With it on, signing in needs your password/u,
  },
];

describe("an answer the server acted on, to a press the user has moved on from", () => {
  it.each(TWO_STEP_CASES.map((row) => [row.name, row] as const))(
    "two-step sign-in: Cancel while %s is answered, and the section still shows what the server did",
    async (_name, row) => {
      const change = held();
      let status = row.before;
      const calls = bridge(
        { app_info: () => ({ version: "0.1.0" }) },
        {
          "auth.2fa.status": () => status,
          "auth.sessions.list": () => ({ sessions: [] }),
          "auth.security-events": () => ({ events: [] }),
          "auth.2fa.setup": () => ({ secret: "JBSWY3DPEHPK3PXP", otpauthUri: "otpauth://totp/Lomarin:ana" }),
          [row.route]: () =>
            change.gate.then(() => {
              status = row.after;
              return row.answer;
            }),
        },
      );
      page(<SettingsPage query={{ tab: "security" }} />);
      const user = userEvent.setup();
      await row.press(user);
      await waitFor(() => expect(routes_called(calls, row.route)).toHaveLength(1), T);
      const reads = routes_called(calls, "auth.2fa.status").length;
      await user.click(screen.getByRole("button", { name: "Cancel" }));

      change.release();
      await settle();
      expect(routes_called(calls, "auth.2fa.status").length).toBeGreaterThan(reads);
      const section = screen.getByRole("region", { name: /Two-step sign-in/u });
      if (row.codes) {
        const list = await within(section).findByRole("list", { name: "Backup codes" });
        expect(
          within(list)
            .getAllByRole("listitem")
            .map((item) => item.textContent),
        ).toEqual(row.codes);
        await user.click(within(section).getByRole("button", { name: "I saved them" }));
      }
      expect(await within(section).findByText(row.then)).toBeInTheDocument();
      const badge = (row.after as { enabled: boolean }).enabled ? "On" : "Off";
      expect(within(screen.getByRole("heading", { name: /Two-step sign-in/u })).getByText(badge)).toBeInTheDocument();
    },
  );

  interface LeftSignIn {
    name: string;
    commands: Record<string, Handler>;
    held: string;
    /** Up to the press whose answer is held. */
    press: (user: ReturnType<typeof userEvent.setup>) => Promise<void>;
    /** How the user leaves it. */
    leave: (user: ReturnType<typeof userEvent.setup>) => Promise<void>;
  }
  const sign_in = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.type(screen.getByLabelText("Email"), "ana@example.com");
    await user.type(screen.getByLabelText("Password"), "pw{Enter}");
  };
  const LEFT_SIGN_INS: LeftSignIn[] = [
    {
      name: "Create an account, while the sign-in is answered",
      commands: { auth_login: () => ({ ...ANA, twoFactorRequired: false }) },
      held: "auth_login",
      press: sign_in,
      leave: async (user) => user.click(screen.getByRole("button", { name: "Create an account" })),
    },
    {
      name: "Use a backup code instead, while the authenticator code is answered",
      commands: {
        auth_login: () => ({ signedIn: false, email: null, userId: null, twoFactorRequired: true }),
        auth_login_2fa: () => ANA,
      },
      held: "auth_login_2fa",
      press: async (user) => {
        await sign_in(user);
        await user.type(await screen.findByLabelText("Authenticator code"), "123456{Enter}");
      },
      leave: async (user) => user.click(screen.getByRole("button", { name: "Use a backup code instead" })),
    },
    {
      name: "I already have an account, while the new account is answered",
      commands: { auth_register: () => ANA },
      held: "auth_register",
      press: async (user) => {
        await user.click(screen.getByRole("button", { name: "Create an account" }));
        await user.type(screen.getByLabelText("Email"), "ana@example.com");
        for (const label of ["New password", "Repeat password"]) {
          await user.click(screen.getByLabelText(label));
          await user.paste("tundra marble quiet orbit");
        }
        const button = screen.getByRole("button", { name: "Create account" });
        await waitFor(() => expect(button).toBeEnabled(), T);
        await user.click(button);
      },
      leave: async (user) => user.click(screen.getByRole("button", { name: "I already have an account" })),
    },
    {
      name: "the same server address saved again, while the sign-in is answered",
      commands: {
        auth_login: () => ({ ...ANA, twoFactorRequired: false }),
        settings_update: (args) => args.settings,
      },
      held: "auth_login",
      press: sign_in,
      leave: async (user) => {
        fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
        await user.click(await screen.findByRole("button", { name: "Change" }));
        await user.click(screen.getByRole("button", { name: "Save" }));
        expect(await screen.findByText("Server api.example")).toBeInTheDocument();
      },
    },
  ];

  it.each(LEFT_SIGN_INS.map((row) => [row.name, row] as const))(
    "sign-in left by %s: the session the native side keeps is shown signed in",
    async (_name, row) => {
      const answer = held();
      const commands: Record<string, Handler> = { settings_get: () => SETTINGS, ...row.commands };
      const given = commands[row.held]!;
      commands[row.held] = (args) => answer.gate.then(() => given(args));
      const calls = bridge(commands, {});
      const { client } = page(<SignInScreen />, SIGNED_OUT);
      const user = userEvent.setup();
      await row.press(user);
      await waitFor(() => expect(calls.map((call) => call.name)).toContain(row.held), T);
      await row.leave(user);
      expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT);

      answer.release();
      await settle();
      expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject(ANA);
      expect(localStorage.getItem("lomarin.lastEmail")).toBe("ana@example.com");
      expect(calls.map((call) => call.name)).not.toContain("auth_logout");
    },
  );

  /** Deletes the account from the Account tab, up to the moment "users.delete" has gone out. */
  async function press_delete_account(calls: Call[]) {
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Delete account" }));
    await user.type(screen.getByLabelText("Your password"), "secret password");
    await waitFor(() => expect(screen.queryByLabelText(/Code from your authenticator app/u)).toBeNull(), T);
    await user.click(screen.getByRole("button", { name: "Delete my account for good" }));
    await waitFor(() => expect(routes_called(calls, "users.delete")).toHaveLength(1), T);
  }

  /**
   * Ana deletes her account; before the deletion's answer arrives a read finds the account gone
   * (UNAUTHENTICATED) and the page ends the session. Nobody signs in meanwhile.
   */
  async function delete_while_a_read_ends_the_session(clear: Handler) {
    const deletion = held();
    let gone = false;
    const calls = bridge(
      { app_info: () => ({ version: "0.1.0" }), settings_get: () => SETTINGS, clear_this_pc: clear },
      {
        "auth.2fa.status": () => (gone ? fail("UNAUTHENTICATED")() : TWO_STEP_OFF),
        "users.delete": () => deletion.gate.then(() => null),
      },
    );
    localStorage.setItem("lomarin.lastEmail", "ana@example.com");
    const view = page(<SettingsPage query={{ tab: "account" }} />);
    await press_delete_account(calls);

    gone = true;
    await act(() => view.client.invalidateQueries({ queryKey: QUERY_KEYS.twoFactor }));
    await waitFor(() => expect(view.client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT), T);
    view.rerender(<SignInScreen />);
    deletion.release();
    await settle();
    return { calls, ...view };
  }

  it("account deletion answered after a read ended the session: this PC is still cleared", async () => {
    const { calls, client } = await delete_while_a_read_ends_the_session(() => null);
    expect(calls.filter((call) => call.name === "clear_this_pc")).toHaveLength(1);
    expect(localStorage.getItem("lomarin.lastEmail")).toBeNull();
    expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("account deletion answered after a read ended the session: a clear that failed is said", async () => {
    const { calls } = await delete_while_a_read_ends_the_session(fail("KEYRING_UNAVAILABLE"));
    expect(calls.filter((call) => call.name === "clear_this_pc")).toHaveLength(1);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(/Your account is deleted, but Lomarin couldn’t clear this PC\./u);
    expect(alert).toHaveTextContent(/lomarin --forget-this-pc/u);
  });

  it("account deletion answered after the session ended and Bo signed in: nothing of Bo's PC is cleared", async () => {
    const deletion = held();
    const calls = bridge(
      { app_info: () => ({ version: "0.1.0" }), settings_get: () => SETTINGS, clear_this_pc: () => null },
      {
        "auth.2fa.status": () => TWO_STEP_OFF,
        "users.delete": () => deletion.gate.then(() => null),
      },
    );
    const { client } = page(<SettingsPage query={{ tab: "account" }} />);
    await press_delete_account(calls);
    // The session ends twice over (two reads find it gone), then Bo signs in and out again.
    act(() => {
      sign_out_locally(client);
      sign_out_locally(client);
      client.setQueryData(QUERY_KEYS.auth, BO);
      sign_out_locally(client);
    });
    localStorage.setItem("lomarin.lastEmail", "bo@example.com");

    deletion.release();
    await settle();
    expect(calls.map((call) => call.name)).not.toContain("clear_this_pc");
    expect(localStorage.getItem("lomarin.lastEmail")).toBe("bo@example.com");
  });
});
