// Clearing this PC resets its settings on the native side; the page shows and sends only what it
// read after that, never the settings it held before.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { RouterProvider, createMemoryRouter, useSearchParams } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { create_query_client, SIGNED_OUT } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import type { Settings } from "../../src/data/types";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { parse_tab } from "../../src/screens/settings/settings_rules";
import { MotionSync } from "../../src/shell/MotionSync";
import { bridge, type Call } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
  delete document.documentElement.dataset.motion;
  window.localStorage.clear();
});

const ANA = { signedIn: true, email: "ana@example.com", userId: "u1" };
const BO = { signedIn: true, email: "bo@example.com", userId: "u2" };

const DEFAULTS: Settings = {
  apiBaseUrl: "https://api.example",
  motion: "system",
  keepInTray: false,
  notifications: { watch: true, canary: true, mailSecurity: true },
};
const ANAS: Settings = {
  apiBaseUrl: "https://api.example",
  motion: "reduced",
  keepInTray: true,
  notifications: { watch: false, canary: true, mailSecurity: false },
};

/** A held answer, let go by the test. */
function held() {
  let release = () => undefined as void;
  const answer = new Promise<void>((resolve) => {
    release = resolve;
  });
  return { answer, release: () => release() };
}

/**
 * The native side's settings, which clearing this PC puts back to their defaults (the server
 * address kept) when its answer comes; `clear_answer` holds that answer until the test lets it go.
 */
function native_side({ clear_answer = Promise.resolve(), read_after_clear = true, clear_fails = false } = {}) {
  let stored: Settings = structuredClone(ANAS);
  let cleared = false;
  const calls = bridge(
    {
      auth_status: () => ANA,
      app_info: () => ({ version: "0.1.0" }),
      "plugin:autostart|is_enabled": () => false,
      settings_get: () => {
        if (cleared && !read_after_clear) throw { code: "INTERNAL", retryable: false };
        return structuredClone(stored);
      },
      settings_update: (args) => {
        stored = structuredClone(args.settings as Settings);
        return structuredClone(stored);
      },
      clear_this_pc: async () => {
        await clear_answer;
        if (clear_fails) throw { code: "SECURE_STORAGE_UNAVAILABLE", retryable: false };
        stored = { ...structuredClone(DEFAULTS), apiBaseUrl: stored.apiBaseUrl };
        cleared = true;
        return null;
      },
    },
    {
      "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }),
      "users.delete": () => null,
    },
  );
  return { calls, stored: () => stored };
}

function Settings() {
  const [search] = useSearchParams();
  return <SettingsPage query={{ tab: parse_tab(search.get("tab")) }} />;
}

/** Settings on the page's own cache, with the root's motion attribute kept as the page keeps it. */
function show(path: string) {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, ANA);
  const router = createMemoryRouter([{ path: "/settings", element: <Settings /> }], { initialEntries: [path] });
  render(
    <QueryClientProvider client={client}>
      <MotionSync />
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { client, router };
}

const FLOWS: [string, string, () => Promise<void>][] = [
  [
    "Clear this PC",
    "/settings?tab=app",
    async () => {
      await userEvent.click(screen.getByRole("button", { name: "Clear this PC" }));
      const asking = screen.getByRole("group", { name: "Clear this PC" });
      await userEvent.click(within(asking).getByRole("button", { name: "Clear this PC" }));
    },
  ],
  [
    "deleting the account",
    "/settings?tab=account",
    async () => {
      await userEvent.click(screen.getByRole("button", { name: "Delete account" }));
      await userEvent.type(screen.getByLabelText("Your password"), "secret words");
      await waitFor(() =>
        expect(screen.queryByLabelText("Code from your authenticator app, or a backup code")).toBeNull(),
      );
      await userEvent.click(screen.getByRole("button", { name: "Delete my account for good" }));
    },
  ],
];

const settings_sent = (calls: Call[]) =>
  calls.filter((call) => call.name === "settings_update").map((call) => call.args.settings);

const keep_in_tray = () => screen.getByRole("switch", { name: "Keep running in the tray" });

describe("after clearing this PC", () => {
  it.each(FLOWS)(
    "%s: the next account sees and changes the cleared settings, and the root follows their motion",
    async (_flow, path, clear) => {
      const native = native_side();
      const { client, router } = show(path);
      await waitFor(() => expect(document.documentElement.dataset.motion).toBe("reduced"));

      await clear();
      await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT));
      act(() => {
        client.setQueryData(QUERY_KEYS.auth, BO);
      });
      await act(() => router.navigate("/settings?tab=app"));

      await waitFor(() => expect(keep_in_tray()).toHaveAttribute("aria-checked", "false"));
      expect(screen.getByRole("radio", { name: "Reduced" })).toHaveAttribute("aria-checked", "false");
      expect(document.documentElement.dataset.motion).toBe("system");

      await userEvent.click(keep_in_tray());
      await waitFor(() => expect(settings_sent(native.calls)).toHaveLength(1));
      expect(settings_sent(native.calls)[0]).toEqual({ ...DEFAULTS, keepInTray: true });
      expect(native.stored()).toEqual({ ...DEFAULTS, keepInTray: true });
    },
  );

  it("when the settings can't be read again, none of the old ones is shown or sent and the root follows the system", async () => {
    const native = native_side({ read_after_clear: false });
    const { client } = show("/settings?tab=app");
    await waitFor(() => expect(document.documentElement.dataset.motion).toBe("reduced"));

    await FLOWS[0]![2]();
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT));
    act(() => {
      client.setQueryData(QUERY_KEYS.auth, BO);
    });
    await waitFor(() => expect(document.documentElement.dataset.motion).toBeUndefined());
    expect(keep_in_tray()).toHaveAttribute("aria-checked", "false");
    expect(keep_in_tray()).toBeDisabled();

    await userEvent.click(screen.getByRole("radio", { name: "Reduced" }));
    expect(
      await screen.findByText("Something went wrong on Lomarin’s side. Your data is safe — try again."),
    ).toBeInTheDocument();
    expect(settings_sent(native.calls)).toEqual([]);
  });

  /** Starts clearing this PC with its answer held, then toggles "Keep running in the tray". */
  async function toggle_during_clear(clear_fails: boolean) {
    const clear_answer = held();
    const native = native_side({ clear_answer: clear_answer.answer, clear_fails });
    const { client } = show("/settings?tab=app");
    await waitFor(() => expect(keep_in_tray()).toHaveAttribute("aria-checked", "true"));
    await FLOWS[0]![2]();
    await waitFor(() => expect(native.calls.some((call) => call.name === "clear_this_pc")).toBe(true));
    await userEvent.click(keep_in_tray());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(settings_sent(native.calls)).toEqual([]);
    return { native, client, release: () => act(async () => clear_answer.release()) };
  }

  it("a settings change asked while the clear is under way is dropped with the session the clear ended", async () => {
    const { native, client, release } = await toggle_during_clear(false);
    await release();
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT));
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.settings)).toEqual(DEFAULTS));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    // Neither the old settings nor the change asked in the ended session were sent.
    expect(settings_sent(native.calls)).toEqual([]);
    expect(native.stored()).toEqual(DEFAULTS);
    expect(document.documentElement.dataset.motion).toBe("system");
  });

  it("a settings change asked while a clear that fails is under way is sent after it, from the settings read again", async () => {
    const { native, client, release } = await toggle_during_clear(true);
    const reads_before = native.calls.filter((call) => call.name === "settings_get").length;
    await release();
    await waitFor(() => expect(settings_sent(native.calls)).toHaveLength(1));
    // The settings were read again after the clear, and the change was laid over that read.
    expect(native.calls.filter((call) => call.name === "settings_get").length).toBeGreaterThan(reads_before);
    expect(settings_sent(native.calls)[0]).toEqual({ ...ANAS, keepInTray: false });
    expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(ANA);
  });
});
