// When the focused control goes away, the keyboard focus moves to what took its place (the row
// after it, the control that opened a closed step), else to the section's heading; never back to
// the start of the page.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { useSearchParams } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import CanaryPage from "../../src/screens/canary/CanaryPage";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import FixesPage from "../../src/screens/fixes/FixesPage";
import OverviewPage from "../../src/screens/overview/OverviewPage";
import SettingsPage from "../../src/screens/settings/SettingsPage";
import { parse_tab } from "../../src/screens/settings/settings_rules";
import SplitPage from "../../src/screens/split/SplitPage";
import WatchPage from "../../src/screens/watch/WatchPage";
import { keep_focus_on_the_page } from "../../src/ui/focus";
import { AT, PRESETS, bridge, graph_node, id, show, type Handler } from "./screen_harness";

let stop: () => void = () => undefined;
beforeEach(() => {
  stop = keep_focus_on_the_page();
});
afterEach(() => {
  stop();
  delete window.__LOMARIN__;
});

const T = { timeout: 20_000 };
const CONNECTIONS: Record<string, Handler> = {
  "connections.list": () => ({ browsers: [], mailboxes: [] }),
  "connections.findings.list": () => ({ findings: [] }),
};

describe("closing a step hands the focus back to the control that opened it", () => {
  it.each([
    ["the mailbox wizard", "Connect a mailbox", "Cancel"],
    ["the pairing wizard", "Connect a browser", "Close"],
  ])("%s", async (_name, opener, closer) => {
    bridge(
      { mail_local: () => ({ mailboxes: [] }), mail_presets: () => PRESETS, installed_browsers: () => [] },
      CONNECTIONS,
    );
    show("/connections", <ConnectionsPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: opener }));
    const wizard = await screen.findByRole("group", { name: opener });
    await user.click(await within(wizard).findByRole("button", { name: closer }));
    await waitFor(() => expect(screen.getByRole("button", { name: opener })).toHaveFocus());
  });

  it("cancelling an account's removal", async () => {
    const account = {
      id: id(5),
      provider: "github",
      handle: "ana",
      profileUrl: "https://github.com/ana",
      verificationMethod: "bio_code",
      groupId: null,
      verifiedAt: AT,
    };
    bridge(
      {},
      {
        "accounts.providers": () => ({ providers: [] }),
        "accounts.list": () => ({ accounts: [account] }),
        "groups.list": () => ({ groups: [], separations: [] }),
        ...CONNECTIONS,
      },
    );
    show("/accounts", <AccountsPage />);
    const user = userEvent.setup();
    const row = (await screen.findByText("ana", {}, T)).closest("li")!;
    await user.click(within(row).getByRole("button", { name: "Remove" }));
    await user.click(within(row).getByRole("button", { name: "Cancel" }));
    expect(within(row).getByRole("button", { name: "Remove" })).toHaveFocus();
  });

  it.each([
    ["Rename", "Cancel"],
    ["Delete", "Cancel"],
  ])("a group's %s, cancelled", async (opener, closer) => {
    const groups = [{ id: id(80), name: "Work", kind: "work" }];
    bridge({}, { "graph.get": () => ({ nodes: [], edges: [], groups, separations: [], lastScan: null }) });
    show("/split", <SplitPage />);
    const user = userEvent.setup();
    const cards = await screen.findByRole("list", { name: "Identity groups" }, T);
    await user.click(within(cards).getByRole("button", { name: opener }));
    await user.click(within(cards).getByRole("button", { name: closer }));
    expect(within(cards).getByRole("button", { name: opener })).toHaveFocus();
  });

  it("cancelling the account deletion", async () => {
    function Settings() {
      const [search] = useSearchParams();
      return <SettingsPage query={{ tab: parse_tab(search.get("tab")) }} />;
    }
    bridge(
      {
        auth_status: () => ({ signedIn: true, email: "ana@example.com", userId: "u1" }),
        app_info: () => ({ version: "0.1.0" }),
      },
      { "auth.2fa.status": () => ({ enabled: false, enabledAt: null, recoveryCodesLeft: 0 }) },
    );
    show("/settings?tab=account", <Settings />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Delete account" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Delete account" })).toHaveFocus();
  });
});

describe("a row that goes away hands the focus on", () => {
  function action(n: number, status: "in_progress" | "completed" | "dismissed", title: string) {
    return { id: id(n), fixId: `fix-${n}`, kind: "k", title, status, estimatedDelta: 3, createdAt: AT, updatedAt: AT };
  }

  it("Fixes: Mark done follows the action to Done; Remove moves to the row after it", async () => {
    let actions = [
      action(1, "in_progress", "Hide the email"),
      action(2, "in_progress", "Rename the handle"),
      action(3, "in_progress", "Drop the avatar"),
    ];
    bridge(
      {},
      {
        "graph.get": () => ({ nodes: [graph_node(0)], edges: [], groups: [], separations: [], lastScan: null }),
        "scans.latest": () => ({ scan: null }),
        "actions.list": () => ({ actions }),
        "actions.update": (args) => {
          const target = (args.params as { id: string }).id;
          const status = (args.body as { status: string }).status;
          const changed = { ...actions.find((a) => a.id === target)!, status } as (typeof actions)[number];
          actions = actions.map((a) => (a.id === target ? changed : a)).filter((a) => a.status !== "dismissed");
          return changed;
        },
      },
    );
    show("/fixes", <FixesPage query={{ select: null }} />);
    const user = userEvent.setup();
    const progress = await screen.findByRole("region", { name: "In progress" }, T);
    const first = within(progress).getByText("Hide the email").closest("li")!;
    await user.click(within(first).getByRole("button", { name: "Mark done" }));
    const done = await screen.findByRole("region", { name: "Done" });
    await waitFor(() => expect(document.activeElement).toBe(within(done).getByText("Hide the email").closest("li")));

    const second = within(progress).getByText("Rename the handle").closest("li")!;
    await user.click(within(second).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(within(progress).queryByText("Rename the handle")).toBeNull());
    await waitFor(() =>
      expect(document.activeElement).toBe(within(progress).getByText("Drop the avatar").closest("li")),
    );
  });

  it("Canary: Delete now moves to the message after it", async () => {
    const message = (n: number, subject: string) => ({
      id: id(n),
      aliasId: id(1),
      senderDomain: "shop.example",
      senderVerified: true,
      subject,
      preview: "",
      receivedAt: AT,
      expiresAt: "2030-01-01T00:00:00Z",
    });
    let messages = [message(70, "Confirm"), message(71, "Welcome")];
    bridge(
      {},
      {
        "canary.aliases.list": () => ({
          aliases: [
            {
              id: id(1),
              address: "a1@alias.example",
              label: "Alias 1",
              serviceDomain: null,
              status: "active",
              createdAt: AT,
              received: 2,
              unexpected: 0,
              lastReceivedAt: AT,
            },
          ],
          domain: "alias.example",
          limit: null,
          receiving: true,
        }),
        "canary.messages.list": () => ({ messages }),
        "canary.messages.get": (args) => ({
          ...messages.find((m) => m.id === (args.params as { id: string }).id)!,
          text: "hi",
          links: [],
        }),
        "canary.messages.delete": (args) => {
          messages = messages.filter((m) => m.id !== (args.params as { id: string }).id);
          return null;
        },
      },
    );
    show("/canary", <CanaryPage query={{ service: null }} />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: /^Confirm/u }, T));
    await user.click(await screen.findByRole("button", { name: "Delete now" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: /^Confirm/u })).toBeNull());
    await waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole("button", { name: /^Welcome/u }).closest("li")),
    );
  });

  it("Watch: Mark all as read gives the focus to the feed's heading", async () => {
    let read = false;
    const event = () => ({
      id: id(9),
      kind: "new_account",
      severity: "info",
      title: "A new account",
      detail: "",
      estimatedImpact: null,
      discoveredAt: AT,
      read,
    });
    bridge(
      {},
      {
        "watch.settings.get": () => ({
          enabled: true,
          intervalHours: 24,
          minIntervalHours: 1,
          nextRunAt: null,
          lastRunAt: null,
          boosted: false,
        }),
        "watch.events.list": () => ({ events: [event()], unread: read ? 0 : 1 }),
        "watch.events.read": () => {
          read = true;
          return null;
        },
      },
    );
    show("/watch", <WatchPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Mark all as read (1)" }, T));
    await waitFor(() => expect(screen.queryByRole("button", { name: /Mark all as read/u })).toBeNull());
    await waitFor(() => expect(screen.getByRole("heading", { name: "What changed" })).toHaveFocus());
  });
});

describe("a user who has moved on", () => {
  it("keeps the focus where they put it when the control they left goes away", async () => {
    let read = false;
    let answer: () => void = () => undefined;
    const event = () => ({
      id: id(9),
      kind: "new_account",
      severity: "info",
      title: "A new account",
      detail: "",
      estimatedImpact: null,
      discoveredAt: AT,
      read,
    });
    bridge(
      {},
      {
        "watch.settings.get": () => ({
          enabled: true,
          intervalHours: 24,
          minIntervalHours: 1,
          nextRunAt: null,
          lastRunAt: null,
          boosted: false,
        }),
        "watch.events.list": () => ({ events: [event()], unread: read ? 0 : 1 }),
        "watch.events.read": () =>
          new Promise((resolve) => {
            answer = () => {
              read = true;
              resolve(null);
            };
          }),
      },
    );
    show("/watch", <WatchPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Mark all as read (1)" }, T));
    // A press on the page's background: the focus leaves the button for the page itself.
    await user.click(screen.getByText("A new account"));
    expect(document.activeElement).toBe(document.body);
    answer();
    await waitFor(() => expect(screen.queryByRole("button", { name: /Mark all as read/u })).toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.activeElement).toBe(document.body);
  });
});

describe("arriving at the Overview", () => {
  it("moves the focus from the loading heading to the page's heading", async () => {
    bridge(
      {},
      {
        "graph.get": () => ({ nodes: [graph_node(0)], edges: [], groups: [], separations: [], lastScan: null }),
        "scans.latest": () => ({ scan: null }),
        "actions.list": () => ({ actions: [] }),
        "accounts.list": () => ({ accounts: [] }),
        "accounts.providers": () => ({ providers: [] }),
        ...CONNECTIONS,
      },
    );
    show("/", <OverviewPage />);
    // What the page frame does on arrival: the heading shown while loading takes the focus.
    const loading = screen.getByRole("heading", { name: "Overview" });
    loading.tabIndex = -1;
    loading.focus();
    const headline = await screen.findByRole("heading", { level: 1, name: "Well separated" }, T);
    await waitFor(() => expect(headline).toHaveFocus());
  });
});

describe("Watch: How often", () => {
  it("is reachable by Tab when the stored interval is none of its choices", async () => {
    bridge(
      {},
      {
        "watch.settings.get": () => ({
          enabled: true,
          intervalHours: 12,
          minIntervalHours: 1,
          nextRunAt: null,
          lastRunAt: null,
          boosted: false,
        }),
        "watch.events.list": () => ({ events: [], unread: 0 }),
      },
    );
    show("/watch", <WatchPage />);
    const often = await screen.findByRole("radiogroup", { name: "How often" }, T);
    const stops = within(often)
      .getAllByRole("radio")
      .filter((radio) => radio.tabIndex === 0);
    expect(stops.map((radio) => radio.textContent)).toEqual(["Hourly"]);
  });
});

describe("the pairing code's countdown", () => {
  it("is announced once a minute, not every second", async () => {
    bridge(
      { mail_local: () => ({ mailboxes: [] }), installed_browsers: () => [] },
      {
        ...CONNECTIONS,
        "connections.browser.pairing": () => ({
          code: "AB12-CD34",
          expiresAt: new Date(Date.now() + 150_500).toISOString(),
        }),
      },
    );
    show("/connections", <ConnectionsPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Connect a browser" }, T));
    await user.click(await screen.findByRole("button", { name: "Show pairing code" }));
    const box = (await screen.findByText("AB12-CD34")).closest("[aria-live]") as HTMLElement;
    // What assistive technology reads: the live box without its hidden parts.
    const spoken = () => {
      const copy = box.cloneNode(true) as HTMLElement;
      copy.querySelectorAll('[aria-hidden="true"]').forEach((hidden) => hidden.remove());
      return copy.textContent;
    };
    const shown = box.textContent;
    const heard = spoken();
    expect(heard).toContain("expires in 2 minutes.");
    await waitFor(() => expect(box.textContent).not.toBe(shown), T);
    expect(spoken()).toBe(heard);
  });
});

describe("the pairing code", () => {
  it("takes the focus when it is shown, and gives it to Show a new code when it expires", async () => {
    bridge(
      { mail_local: () => ({ mailboxes: [] }), installed_browsers: () => [] },
      {
        ...CONNECTIONS,
        "connections.browser.pairing": () => ({
          code: "AB12-CD34",
          expiresAt: new Date(Date.now() + 3_000).toISOString(),
        }),
      },
    );
    show("/connections", <ConnectionsPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Connect a browser" }, T));
    await user.click(await screen.findByRole("button", { name: "Show pairing code" }));
    const box = (await screen.findByText("AB12-CD34")).closest('[role="status"]') as HTMLElement;
    expect(box).toHaveFocus();
    // The shared rule's own move (to the section's heading) must not take it away afterwards.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(box).toHaveFocus();
    const again = await screen.findByRole("button", { name: "Show a new code" }, T);
    await waitFor(() => expect(again).toHaveFocus());
  });
});

describe("a focused control that becomes disabled", () => {
  /** A row with a start button, a lone Clear button in a section, and a switch that is busy while it saves. */
  function Controls() {
    const [started, set_started] = useState(false);
    const [cleared, set_cleared] = useState(false);
    const [saving, set_saving] = useState(false);
    return (
      <main>
        <h1>Page</h1>
        <section aria-labelledby="fixes">
          <h2 id="fixes">Fixes</h2>
          <ul>
            <li>
              Hide the link
              <button type="button" disabled={started} onClick={() => set_started(true)}>
                {started ? "Started" : "Start"}
              </button>
            </li>
          </ul>
        </section>
        <section aria-labelledby="filter">
          <h2 id="filter">Filter</h2>
          <button type="button" disabled={cleared} onClick={() => set_cleared(true)}>
            Clear
          </button>
        </section>
        <section aria-labelledby="alerts">
          <h2 id="alerts">Alerts</h2>
          <button type="button" role="switch" aria-checked="false" disabled={saving} onClick={() => set_saving(true)}>
            Watch alerts
          </button>
          <button type="button" onClick={() => set_saving(false)}>
            Saved
          </button>
        </section>
      </main>
    );
  }

  /**
   * What Chromium does to a control disabled under the focus: the focus falls to the page, with a
   * blur that names no new target (the test document keeps it, so the blur is made here).
   */
  const drop_focus = (control: HTMLElement) =>
    act(() => {
      control.removeAttribute("disabled");
      control.blur();
      control.setAttribute("disabled", "");
    });

  it.each([
    ["in a row, to its row", "Start", () => screen.getByText("Hide the link", { exact: false }).closest("li")],
    ["alone in a section, to the section's heading", "Clear", () => screen.getByRole("heading", { name: "Filter" })],
  ])("moves the focus %s", async (_where, name, target) => {
    render(<Controls />);
    const control = screen.getByRole("button", { name });
    control.focus();
    await userEvent.keyboard("{Enter}");
    expect(control).toBeDisabled();
    drop_focus(control);
    await waitFor(() => expect(document.activeElement).toBe(target()));
  });

  it("gives the focus back when the control is enabled again before the user moved on", async () => {
    render(<Controls />);
    const toggle = screen.getByRole("switch", { name: "Watch alerts" });
    toggle.focus();
    await userEvent.keyboard("{Enter}");
    drop_focus(toggle);
    await waitFor(() => expect(screen.getByRole("heading", { name: "Alerts" })).toHaveFocus());
    act(() => screen.getByRole("button", { name: "Saved" }).click());
    await waitFor(() => expect(toggle).toHaveFocus());
  });

  it("leaves the focus on the control where the engine keeps it there", async () => {
    render(<Controls />);
    const control = screen.getByRole("button", { name: "Clear" });
    control.focus();
    await userEvent.keyboard("{Enter}");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(control).toHaveFocus();
  });
});
