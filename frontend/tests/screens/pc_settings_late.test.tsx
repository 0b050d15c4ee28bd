// This PC's settings saved late: a save's answer held while the session ends still becomes what
// the page holds, so the switches show it and the next save never sends an older value back.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { GRAPH_ROUTES } from "../../src/contract/routes";
import { api_call } from "../../src/data/api";
import { create_query_client, sign_out_locally } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import type { Settings } from "../../src/data/types";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { ANA, BO, SETTINGS, bridge, held, settle, type Call } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
});

const T = { timeout: 20_000 };

/** The ways Ana's session ends while the save's answer is held, and who is signed in afterwards. */
const ENDS: { name: string; end: (client: QueryClient) => Promise<void> }[] = [
  {
    name: "Ana signs out and Bo signs in",
    end: async (client) => {
      act(() => {
        sign_out_locally(client);
        client.setQueryData(QUERY_KEYS.auth, BO);
      });
    },
  },
  {
    name: "a read answers UNAUTHENTICATED and Ana signs in again",
    end: async (client) => {
      await act(async () => {
        await client
          .fetchQuery({ queryKey: QUERY_KEYS.graph, queryFn: () => api_call(GRAPH_ROUTES.graph), retry: false })
          .catch(() => undefined);
      });
      expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject({ signedIn: false });
      act(() => void client.setQueryData(QUERY_KEYS.auth, ANA));
    },
  },
];

/** The first change, held; the next one, made in the new session; what the first one saved. */
const CHANGES = [
  {
    name: "Keep running in the tray off, then Motion Reduced",
    tab: "app",
    first: { role: "switch", name: /Keep running in the tray/u },
    next: { role: "radio", name: "Reduced" },
    saved: (settings: Settings) => settings.keepInTray,
    after_next: { ...SETTINGS, keepInTray: false, motion: "reduced" },
  },
  {
    name: "Watch alerts off, then Canary leaks off",
    tab: "notifications",
    first: { role: "switch", name: /^Watch alerts/u },
    next: { role: "switch", name: /^Canary leaks/u },
    saved: (settings: Settings) => settings.notifications.watch,
    after_next: { ...SETTINGS, notifications: { watch: false, canary: false, mailSecurity: true } },
  },
] as const;

const CASES = CHANGES.flatMap((change) =>
  ENDS.flatMap((end) =>
    [false, true].map((while_held) => ({
      name: `${change.name}; ${end.name}; the next change made ${while_held ? "while the first is held" : "after it"}`,
      change,
      end,
      while_held,
    })),
  ),
);

const saves = (calls: Call[]) => calls.filter((call) => call.name === "settings_update").map((c) => c.args.settings);

describe("a save of this PC's settings answered after the session ended", () => {
  it.each(CASES.map((c) => [c.name, c] as const))("%s", async (_name, { change, end, while_held }) => {
    const hold = held();
    let first = true;
    const calls = bridge(
      {
        settings_get: () => SETTINGS,
        app_info: () => ({ version: "0.1.0" }),
        "plugin:autostart|is_enabled": () => false,
        settings_update: (args) => {
          if (!first) return args.settings;
          first = false;
          return hold.gate.then(() => args.settings);
        },
      },
      { "graph.get": () => Promise.reject({ code: "UNAUTHENTICATED", retryable: false }) },
    );
    const client = create_query_client();
    client.setQueryData(QUERY_KEYS.auth, ANA);
    client.setQueryData(QUERY_KEYS.settings, SETTINGS);
    const screen_of = () => (
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <SettingsPage query={{ tab: change.tab }} />
        </MemoryRouter>
      </QueryClientProvider>
    );
    const user = userEvent.setup();
    const ana = render(screen_of());
    await user.click(await screen.findByRole(change.first.role, { name: change.first.name }, T));
    await waitFor(() => expect(saves(calls)).toHaveLength(1), T);

    // The session ends (the gate takes the screen away) and the next one shows Settings again.
    ana.unmount();
    await end.end(client);
    render(screen_of());
    const next = await screen.findByRole(change.next.role, { name: change.next.name }, T);
    if (while_held) {
      await user.click(next);
      await settle();
      // The next save waits for the one before it to answer.
      expect(saves(calls)).toHaveLength(1);
    }
    hold.release();
    await settle();
    expect(change.saved(client.getQueryData<Settings>(QUERY_KEYS.settings)!)).toBe(false);
    expect(screen.getByRole(change.first.role, { name: change.first.name })).not.toBeChecked();

    if (!while_held) await user.click(next);
    await waitFor(() => expect(saves(calls)).toHaveLength(2), T);
    expect(saves(calls)[1]).toEqual(change.after_next);
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.settings)).toEqual(change.after_next), T);
  });
});
