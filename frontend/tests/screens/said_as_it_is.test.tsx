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
import { create_error_text } from "../../src/screens/canary/canary_rules";
import MirrorPage from "../../src/screens/mirror/MirrorPage";
import SplitPage from "../../src/screens/split/SplitPage";
import { CommandError } from "../../src/data/command";
import { SignInScreen } from "../../src/signin/SignInScreen";
import { AT, bridge, fail, id, routes_called, type Handler } from "./screen_harness";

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
