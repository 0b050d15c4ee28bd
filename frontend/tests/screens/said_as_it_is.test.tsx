// Feature screens say and send only what happened: a report that never opened is not marked sent,
// a deleted message is not called missing, lists the server bounds are sent within their bounds.
import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { CreateAliasBody, type MirrorCandidate } from "../../src/contract/feature_records";
import { EmailAddress } from "../../src/contract/fields";
import { SetSeparationsBody, StartBioCodeBody } from "../../src/contract/records";
import { create_query_client } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import AccountsPage from "../../src/screens/accounts/AccountsPage";
import CanaryPage from "../../src/screens/canary/CanaryPage";
import ConnectionsPage from "../../src/screens/connections/ConnectionsPage";
import RebornPage from "../../src/screens/reborn/RebornPage";
import { create_error_text } from "../../src/screens/canary/canary_rules";
import MirrorPage from "../../src/screens/mirror/MirrorPage";
import SplitPage from "../../src/screens/split/SplitPage";
import { CommandError } from "../../src/data/command";
import { SignInScreen } from "../../src/signin/SignInScreen";
import { AT, MAILBOX, bridge, fail, id, routes_called, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
});

/** A screen on the page's own query cache (its freshness rules included), signed in. */
function show(element: ReactNode) {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, { signedIn: true, email: "ana@example.com", userId: "u1" });
  const view = render(
    <QueryClientProvider client={client}>
      <MemoryRouter>{element}</MemoryRouter>
    </QueryClientProvider>,
  );
  return { client, view };
}

function look_alike(report_url: string): MirrorCandidate {
  return {
    id: id(1),
    provider: "github",
    handle: "ana-official",
    profileUrl: "https://github.com/ana-official",
    reportUrl: report_url,
    signals: { username: 0.9 },
    score: 0.9,
    label: "high_similarity",
    status: "open",
    detectedAt: AT,
    forAccount: { id: id(9), provider: "github", handle: "ana" },
  };
}

describe("Mirror: Report it", () => {
  const REPORT = "https://github.com/contact/report-abuse";
  it.each([
    ["the report page opened", REPORT, () => null, true],
    ["the opener failed", REPORT, fail("INTERNAL"), false],
    ["the report address can't be opened", "javascript:alert(1)", () => null, false],
  ])("when %s, sets reported only if it opened", async (_when, report_url, opener, opened) => {
    let candidate = look_alike(report_url);
    const calls = bridge(
      { "plugin:opener|open_url": opener },
      {
        "mirror.candidates.list": () => ({ candidates: [candidate], lastCheckedAt: null }),
        "accounts.providers": () => ({ providers: [] }),
        "mirror.candidates.update": (args) => {
          candidate = { ...candidate, status: (args.body as { status: MirrorCandidate["status"] }).status };
          return candidate;
        },
      },
    );
    show(<MirrorPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Report it" }));
    const card = screen.getByText("ana-official", { exact: false }).closest("li")!;
    if (opened) {
      expect(await within(card).findByText("Reported")).toBeInTheDocument();
      expect(routes_called(calls, "mirror.candidates.update").map((call) => call.args.body)).toEqual([
        { status: "reported" },
      ]);
      expect(within(card).queryByRole("alert")).toBeNull();
    } else {
      expect(await within(card).findByRole("alert")).toHaveTextContent(
        "Lomarin couldn’t open the report page on GitHub, so this look-alike isn’t marked as reported.",
      );
      expect(routes_called(calls, "mirror.candidates.update")).toHaveLength(0);
      expect(within(card).queryByText("Reported")).toBeNull();
    }
    const opener_calls = calls.filter((call) => call.name === "plugin:opener|open_url");
    expect(opener_calls).toHaveLength(report_url === REPORT ? 1 : 0);
  });
});

describe("free text is bounded by what the server takes", () => {
  const accounts_routes: Record<string, Handler> = {
    "accounts.list": () => ({ accounts: [] }),
    "accounts.providers": () => ({
      providers: [
        {
          id: "github",
          name: "GitHub",
          verifyWith: ["bio"],
          scannedBy: "lomarin",
          available: true,
          category: "creator",
          handleHint: "octocat",
          bioField: "bio",
        },
      ],
    }),
    "groups.list": () => ({ groups: [], separations: [] }),
  };
  const canary_routes: Record<string, Handler> = {
    "canary.aliases.list": () => ({ aliases: [], domain: "in.example.net", limit: null, receiving: true }),
    "canary.messages.list": () => ({ messages: [] }),
  };
  /** A valid domain name of exactly this many characters. */
  const domain_of = (length: number) => {
    let name = "com";
    while (name.length < length) name = `${"a".repeat(Math.min(62, length - name.length - 1))}.${name}`;
    return name;
  };
  /** Whether the server's record takes a value of this many characters in the field. */
  const takes: Record<string, (length: number) => boolean> = {
    Name: (n) => CreateAliasBody.safeParse({ label: "a".repeat(n), serviceDomain: null }).success,
    "Website you give it to": (n) => CreateAliasBody.safeParse({ label: "Shop", serviceDomain: domain_of(n) }).success,
    Username: (n) => StartBioCodeBody.safeParse({ provider: "github", handle: "a".repeat(n) }).success,
    Email: (n) => EmailAddress.safeParse(`${"a".repeat(n - 12)}@example.com`).success,
  };
  it.each([
    ["Canary", "Name", 80, () => show(<CanaryPage query={{ service: null }} />), canary_routes],
    ["Canary", "Website you give it to", 253, () => show(<CanaryPage query={{ service: null }} />), canary_routes],
    ["Verified accounts", "Username", 64, () => show(<AccountsPage />), accounts_routes],
    ["Sign-in", "Email", 254, () => show(<SignInScreen />), {}],
  ])(
    "%s: %s keeps at most %i characters, and the longest it keeps is accepted",
    async (_screen, label, max, open, routes) => {
      bridge({ settings_get: fail("INTERNAL") }, routes);
      open();
      const field = await screen.findByLabelText(label);
      await userEvent.click(field);
      await userEvent.paste("a".repeat(max + 30));
      expect((field as HTMLInputElement).value).toHaveLength(max);
      expect(takes[label]!(max)).toBe(true);
      expect(takes[label]!(max + 1)).toBe(false);
    },
  );

  it.each([
    ["names only the name", [{ path: "label", code: "too_big" }], "Give the address a name of at most 80 characters."],
    ["names the website", [{ path: "serviceDomain", code: "invalid_domain" }], "Enter the website as a domain"],
    [
      "names both",
      [
        { path: "label", code: "too_big" },
        { path: "serviceDomain", code: "invalid_domain" },
      ],
      "Enter the website as a domain",
    ],
    ["names nothing", undefined, "Enter the website as a domain"],
  ])("Canary: a refusal that %s is worded for that field", (_case, issues, text) => {
    const error = new CommandError({ code: "VALIDATION_FAILED", retryable: false, ...(issues ? { issues } : {}) });
    expect(create_error_text(error)).toContain(text);
  });
});

describe("Split sends only the pairs that differ from keeping them apart", () => {
  const groups = Array.from({ length: 15 }, (_, n) => ({ id: id(100 + n), name: `Group ${n + 1}`, kind: "custom" }));
  const pairs = groups.flatMap((a, i) => groups.slice(i + 1).map((b) => [a, b] as const));
  const rule = ([a, b]: readonly [{ id: string }, { id: string }], intent: string) => ({ a: a.id, b: b.id, intent });

  it.each([
    ["100 pairs once set and set back to Keep separate", "keep_separate", 1, null],
    ["100 pairs marked Linking is fine", "linking_ok", 0, "You’ve reached the limit for these."],
  ])("with %s, marking one more pair", async (_stored, intent, sent, refusal) => {
    let separations = pairs.slice(0, 100).map((pair) => rule(pair, intent));
    const calls = bridge(
      {},
      {
        "graph.get": () => ({ nodes: [], edges: [], groups, separations, lastScan: null }),
        "groups.separations.set": (args) => {
          // The server's own check: at most 100 rules.
          separations = SetSeparationsBody.parse(args.body).rules;
          return { separations };
        },
      },
    );
    show(<SplitPage />);
    const last = pairs[104]!;
    const row = await screen.findByRole("radiogroup", { name: `${last[0].name} and ${last[1].name}` });
    await userEvent.click(within(row).getByRole("radio", { name: "Linking is fine" }));
    if (refusal) {
      expect(await screen.findByRole("alert")).toHaveTextContent(refusal);
    } else {
      await waitFor(() =>
        expect(within(row).getByRole("radio", { name: "Linking is fine" })).toHaveAttribute("aria-checked", "true"),
      );
      expect(screen.queryByRole("alert")).toBeNull();
    }
    const sets = routes_called(calls, "groups.separations.set");
    expect(sets).toHaveLength(sent);
    for (const call of sets) {
      const rules = (call.args.body as { rules: { intent: string }[] }).rules;
      expect(rules.every((r) => r.intent === "linking_ok")).toBe(true);
    }
  });
});

describe("lists say only what they know", () => {
  it("Connections: a mailbox row says where it is read only once this PC's records are in", async () => {
    let records: () => void = () => undefined;
    bridge(
      {
        mail_local: () =>
          new Promise((resolve) => {
            records = () => resolve({ mailboxes: [{ id: MAILBOX.id, lastScanAt: null, lastError: null }] });
          }),
      },
      {
        "connections.list": () => ({ browsers: [], mailboxes: [MAILBOX] }),
        "connections.findings.list": () => ({ findings: [] }),
      },
    );
    show(<ConnectionsPage />);
    const row = (await screen.findByText(MAILBOX.address)).closest("li")!;
    expect(row).toHaveTextContent("App password. Not checked yet.");
    expect(row).not.toHaveTextContent("Read on");
    records();
    await waitFor(() => expect(row).toHaveTextContent("App password. Read on this PC. Not checked yet."));
  });

  it("Reborn: the broker catalogue is read once, not on every visit", async () => {
    const calls = bridge(
      {},
      {
        "reborn.brokers": () => ({
          brokers: [
            {
              id: "peoplefinder",
              name: "PeopleFinder",
              domain: "peoplefinder.example",
              optOutUrl: "https://peoplefinder.example/optout",
              optOutMethod: "web_form",
              jurisdictions: ["US"],
              recheckDays: 30,
              instructions: "Fill in the form.",
            },
          ],
        }),
        "reborn.removals.list": () => ({
          removals: [],
          stats: { active: 0, removed: 0, reappeared: 0, dueForRecheck: 0 },
        }),
      },
    );
    const { client, view } = show(<RebornPage />);
    expect(await screen.findByRole("option", { name: "PeopleFinder" })).toBeInTheDocument();
    view.unmount();
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter>
          <RebornPage />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    expect(await screen.findByRole("option", { name: "PeopleFinder" })).toBeInTheDocument();
    expect(routes_called(calls, "reborn.brokers")).toHaveLength(1);
  });

  it("Canary: a message deleted with Delete now leaves without reading as missing", async () => {
    const message = {
      id: id(60),
      aliasId: id(61),
      senderDomain: "shop.example.com",
      senderVerified: true,
      subject: "Confirm your address",
      preview: "Click to confirm",
      receivedAt: AT,
      expiresAt: "2026-12-08T00:00:00Z",
    };
    let inbox = [message];
    // Once the message is deleted, the inbox's refresh is held until the test has looked.
    let refreshed: () => void = () => undefined;
    const refresh = new Promise<void>((resolve) => {
      refreshed = resolve;
    });
    const calls = bridge(
      {},
      {
        "canary.aliases.list": () => ({ aliases: [], domain: "in.example.net", limit: null, receiving: true }),
        "canary.messages.list": async () => {
          if (inbox.length === 0) await refresh;
          return { messages: inbox };
        },
        "canary.messages.get": () =>
          inbox.length > 0 ? { ...message, text: "Hello", links: [] } : fail("NOT_FOUND")(),
        "canary.messages.delete": () => {
          inbox = [];
          return null;
        },
      },
    );
    show(<CanaryPage query={{ service: null }} />);
    // Everything the page ever says while the message is deleted.
    const said: string[] = [];
    const watcher = new MutationObserver(() => said.push(document.body.textContent ?? ""));
    watcher.observe(document.body, { childList: true, subtree: true, characterData: true });
    await userEvent.click(await screen.findByRole("button", { name: /Confirm your address/u }));
    await userEvent.click(await screen.findByRole("button", { name: "Delete now" }));
    await waitFor(() => expect(routes_called(calls, "canary.messages.list")).toHaveLength(2));
    // The row is gone with the answer, before the inbox is read again.
    await waitFor(() => expect(screen.queryByRole("button", { name: /Confirm your address/u })).toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 50));
    refreshed();
    expect(await screen.findByText("No mail right now")).toBeInTheDocument();
    watcher.disconnect();
    expect(said.some((text) => text.includes("That item no longer exists."))).toBe(false);
    expect(routes_called(calls, "canary.messages.get")).toHaveLength(1);
  });
});
