import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LookAlikeStatus, MirrorCandidate, Removal, RemovalStatus } from "../../src/contract/feature_records";
import { QUERY_KEYS } from "../../src/data/query_keys";
import MirrorPage from "../../src/screens/mirror/MirrorPage";
import RebornPage from "../../src/screens/reborn/RebornPage";

afterEach(() => {
  delete window.__LOMARIN__;
});

type Handler = (args: { params?: { id: string }; body?: { status: string } }) => unknown;

/** A fake native side answering API routes by id; anything else fails. */
function bridge(routes: Record<string, Handler>) {
  window.__LOMARIN__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      const handler = name === "api_request" ? routes[String(args.route)] : undefined;
      if (!handler) throw { code: "INTERNAL", retryable: false };
      return handler(args as Parameters<Handler>[0]);
    }),
  };
}

function show(element: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  client.setQueryData(QUERY_KEYS.auth, { signedIn: true, email: "ana@example.com", userId: "u1" });
  render(<QueryClientProvider client={client}>{element}</QueryClientProvider>);
}

const ID = (n: number) => `00000000-0000-4000-8000-00000000000${n}`;
const AT = "2026-12-01T10:00:00Z";

function candidate(n: number, handle: string): MirrorCandidate {
  return {
    id: ID(n),
    provider: "github",
    handle,
    profileUrl: `https://github.com/${handle}`,
    reportUrl: "https://github.com/contact/report-abuse",
    signals: { username: 0.9 },
    score: 0.9,
    label: "high_similarity",
    status: "open",
    detectedAt: AT,
    forAccount: { id: ID(9), provider: "github", handle: "ana" },
  };
}

/** The card holding this title. */
const card_of = (title: string) => screen.getByText(title, { exact: false }).closest("li");

const removal = (n: number, label: string, status: RemovalStatus): Removal => ({
  id: ID(n),
  broker: null,
  label,
  status,
  submittedAt: status === "queued" ? null : AT,
  removedAt: null,
  lastCheckedAt: null,
  nextCheckAt: null,
  recurrenceCount: 0,
  createdAt: AT,
});

describe("a card keeps the keyboard focus when its status moves it", () => {
  it("Mirror: a dismissed look-alike moves to Dismissed with the focus on it", async () => {
    const candidates = [candidate(1, "ana-x"), candidate(2, "ana-y")];
    bridge({
      "mirror.candidates.list": () => ({ candidates, lastCheckedAt: null }),
      "accounts.providers": () => ({ providers: [] }),
      "mirror.candidates.update": ({ params, body }) => {
        const at = candidates.findIndex((c) => c.id === params!.id);
        candidates[at] = { ...candidates[at]!, status: body!.status as LookAlikeStatus };
        return candidates[at];
      },
    });
    show(<MirrorPage />);
    const user = userEvent.setup();
    const open = await screen.findByRole("list", { name: "Look-alikes" });
    const first = within(open).getByText("ana-x", { exact: false }).closest("li")!;
    await user.click(within(first).getByRole("button", { name: "Not a problem" }));

    const dismissed = await screen.findByRole("list", { name: "Dismissed" });
    await waitFor(() => expect(within(dismissed).getByText("ana-x", { exact: false })).toBeInTheDocument());
    await waitFor(() => expect(document.activeElement).toBe(card_of("ana-x")));
    expect(dismissed).toContainElement(document.activeElement as HTMLElement);
  });

  it("Mirror: confirming a fake takes its button away and the card keeps the focus", async () => {
    const candidates = [candidate(1, "ana-x")];
    bridge({
      "mirror.candidates.list": () => ({ candidates, lastCheckedAt: null }),
      "accounts.providers": () => ({ providers: [] }),
      "mirror.candidates.update": ({ body }) => {
        // The list comes back as new records in a new order, so the card is drawn afresh.
        candidates[0] = { ...candidates[0]!, status: body!.status as LookAlikeStatus };
        candidates.unshift(candidate(3, "ana-z"));
        return candidates[1];
      },
    });
    show(<MirrorPage />);
    const user = userEvent.setup();
    await screen.findByText("ana-x", { exact: false });
    await user.click(screen.getByRole("button", { name: "It’s a fake" }));
    await screen.findByText("ana-z", { exact: false });
    await waitFor(() => expect(document.activeElement).toBe(card_of("ana-x")));
  });

  it("Reborn: a submitted removal swaps its buttons and moves down the list with the focus on it", async () => {
    let removals = [removal(1, "Old address listing", "queued"), removal(2, "Forum profile", "queued")];
    bridge({
      "reborn.brokers": () => ({ brokers: [] }),
      "reborn.removals.list": () => ({
        removals,
        stats: { active: removals.length, removed: 0, reappeared: 0, dueForRecheck: 0 },
      }),
      "reborn.removals.update": ({ params, body }) => {
        const changed = { ...removals.find((r) => r.id === params!.id)!, status: body!.status as RemovalStatus };
        // Submitted removals are listed after the queued ones.
        removals = [...removals.filter((r) => r.id !== params!.id), changed];
        return changed;
      },
    });
    show(<RebornPage />);
    const user = userEvent.setup();
    const list = await screen.findByRole("list", { name: "Your removals" });
    const first = within(list).getByText("Old address listing").closest("li")!;
    await user.click(within(first).getByRole("button", { name: "I submitted it" }));

    await waitFor(() => expect(screen.getByRole("button", { name: "They refused" })).toBeInTheDocument());
    expect(
      within(list)
        .getAllByText(/Old address listing|Forum profile/)
        .map((e) => e.textContent),
    ).toEqual(["Forum profile", "Old address listing"]);
    await waitFor(() => expect(document.activeElement).toBe(card_of("Old address listing")));
  });

  it("Reborn: a card does not take back the focus the user has put elsewhere meanwhile", async () => {
    let removals = [removal(1, "Old address listing", "queued")];
    let answer: () => void = () => undefined;
    bridge({
      "reborn.brokers": () => ({ brokers: [] }),
      "reborn.removals.list": () => ({
        removals,
        stats: { active: removals.length, removed: 0, reappeared: 0, dueForRecheck: 0 },
      }),
      "reborn.removals.update": ({ body }) =>
        new Promise((resolve) => {
          answer = () => {
            removals = [{ ...removals[0]!, status: body!.status as RemovalStatus }];
            resolve(removals[0]);
          };
        }),
    });
    show(<RebornPage />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "I submitted it" }));
    const field = screen.getByLabelText("What should be removed");
    await user.click(field);
    answer();
    await screen.findByRole("button", { name: "They refused" });
    expect(document.activeElement).toBe(field);
  });
});
