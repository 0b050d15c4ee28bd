// Feature screens say and send only what happened: a report that never opened is not marked sent,
// a deleted message is not called missing, lists the server bounds are sent within their bounds.
import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import type { MirrorCandidate } from "../../src/contract/feature_records";
import { create_query_client } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import MirrorPage from "../../src/screens/mirror/MirrorPage";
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
