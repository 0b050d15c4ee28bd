// Settings shows what is current: the lists a security change ends are read again, and the
// account-deletion form does not act on a two-step status it does not know.
import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { RouterProvider, createMemoryRouter, useSearchParams } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { create_query_client } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { parse_tab } from "../../src/screens/settings/settings_rules";
import { AT, bridge, fail, id, routes_called, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  window.localStorage.clear();
});

const SIGNED_IN = { signedIn: true, email: "ana@example.com", userId: "u1" };

const BASE_COMMANDS: Record<string, Handler> = {
  auth_status: () => SIGNED_IN,
  settings_get: () => ({
    apiBaseUrl: "https://api.example",
    motion: "system",
    keepInTray: true,
    notifications: { watch: true, canary: true, mailSecurity: true },
  }),
  app_info: () => ({ version: "0.1.0" }),
  "plugin:autostart|is_enabled": () => false,
};

function Settings() {
  const [search] = useSearchParams();
  return <SettingsPage query={{ tab: parse_tab(search.get("tab")) }} />;
}

/** Settings on the page's own query cache, so lists stay fresh for as long as the page keeps them. */
function show(path: string) {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, SIGNED_IN);
  const router = createMemoryRouter([{ path: "/settings", element: <Settings /> }], { initialEntries: [path] });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { client, router };
}

const session = (n: number, summary: string, current: boolean) => ({
  id: id(n),
  clientKind: "desktop",
  userAgentSummary: summary,
  approximateNetwork: null,
  createdAt: AT,
  lastUsedAt: AT,
  current,
});

const BROWSER = {
  id: id(30),
  label: "Chrome on the other laptop",
  extensionVersion: "1.0.0",
  verifiedAt: AT,
  lastSeenAt: null,
};

describe("a security change reads again the lists it ended", () => {
  it.each([
    ["a password change", "auth.password.change"],
    ["signing out everywhere else", "auth.sessions.revoke-others"],
  ])("after %s the sessions and connected browsers are read again", async (_what, route) => {
    let ended = false;
    const end = () => {
      ended = true;
      return null;
    };
    const calls = bridge(BASE_COMMANDS, {
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "auth.security-events": () => ({ events: [] }),
      "auth.sessions.list": () => ({
        sessions: [session(1, "This laptop", true), ...(ended ? [] : [session(2, "Other laptop", false)])],
      }),
      "connections.list": () => ({ browsers: ended ? [] : [BROWSER], mailboxes: [] }),
      [route]: end,
    });
    const { client, router } = show("/settings?tab=security");
    // The connected browsers, as the Connections screen read them a moment ago.
    await client.fetchQuery({
      queryKey: QUERY_KEYS.connections,
      queryFn: () => ({ browsers: [BROWSER], mailboxes: [] }),
    });
    const list = await screen.findByRole("list", { name: "Where you’re signed in" });
    expect(within(list).getByText("Other laptop")).toBeInTheDocument();

    if (route === "auth.password.change") {
      await router.navigate("/settings?tab=account");
      await userEvent.type(await screen.findByLabelText("Current password"), "old words");
      await userEvent.click(screen.getByLabelText("New password"));
      await userEvent.paste("tundra marble quiet orbit");
      await userEvent.click(screen.getByRole("button", { name: "Change password" }));
      expect(
        await screen.findByText("Password changed. Your other sessions have been signed out."),
      ).toBeInTheDocument();
      await router.navigate("/settings?tab=security");
    } else {
      await userEvent.click(screen.getByRole("button", { name: "Sign out everywhere else" }));
    }
    await waitFor(() =>
      expect(screen.getByRole("list", { name: "Where you’re signed in" })).not.toHaveTextContent("Other laptop"),
    );
    expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
    expect(client.getQueryState(QUERY_KEYS.connections)?.isInvalidated).toBe(true);
    expect(routes_called(calls, route)).toHaveLength(1);
  });
});

describe("deleting the account while the two-step status is not known", () => {
  const never = () => new Promise<never>(() => undefined);
  const off = () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 });
  const on = () => ({ enabled: true, enabledAt: AT, recoveryCodesLeft: 3 });

  it.each([
    ["loading", never, true, false],
    ["failed", fail("SERVICE_UNAVAILABLE"), true, true],
    ["off", off, false, false],
    ["on", on, true, false],
  ])(
    "while the status is %s the code field and the status's failure show as it says",
    async (_status, status, field_shown, failure_shown) => {
      bridge(BASE_COMMANDS, { "auth.2fa.status": status });
      show("/settings?tab=account");
      await userEvent.click(screen.getByRole("button", { name: "Delete account" }));
      await userEvent.type(screen.getByLabelText("Your password"), "secret words");
      if (failure_shown) {
        expect(await screen.findByRole("alert")).toHaveTextContent(
          "Lomarin couldn’t check whether two-step sign-in is on. Lomarin’s server is temporarily unavailable.",
        );
      } else {
        await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
      }
      const code = screen.queryByLabelText("Code from your authenticator app, or a backup code");
      await waitFor(() => expect(code !== null).toBe(field_shown));
    },
  );

  it("with the status unreadable, a user who has two-step sign-in on can still give the code", async () => {
    const calls = bridge(BASE_COMMANDS, {
      "auth.2fa.status": fail("SERVICE_UNAVAILABLE"),
      "users.delete": fail("TWO_FACTOR_INVALID"),
    });
    show("/settings?tab=account");
    await userEvent.click(screen.getByRole("button", { name: "Delete account" }));
    await userEvent.type(screen.getByLabelText("Your password"), "secret words");
    const submit = screen.getByRole("button", { name: "Delete my account for good" });
    const code = await screen.findByLabelText("Code from your authenticator app, or a backup code");
    // Without a code it may still be sent (two-step sign-in may be off) ...
    expect(submit).toBeEnabled();
    // ... but a code too short to be one is not.
    await userEvent.type(code, "12345");
    expect(submit).toBeDisabled();
    await userEvent.type(code, "6");
    await userEvent.click(submit);
    await waitFor(() => expect(routes_called(calls, "users.delete")).toHaveLength(1));
    expect(routes_called(calls, "users.delete")[0]!.args.body).toEqual({ password: "secret words", code: "123456" });
    expect(
      await screen.findByText("That code didn’t work. Check the time on your phone and use the newest code."),
    ).toBeInTheDocument();
  });
});
