// Answers that arrive after the session that asked for them has ended change nothing.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { start_first_scan } from "../../src/data/hooks";
import { create_query_client, sign_out_locally } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import LockPage from "../../src/screens/lock/LockPage";
import { LOCK_STEPS } from "../../src/screens/lock/lock_plan";
import { ScanControl } from "../../src/screens/shared/ScanControl";
import { AT, bridge, id, routes_called, type Handler } from "./screen_harness";

afterEach(() => {
  delete window.__LOMARIN__;
});

const ANA = { signedIn: true, email: "ana@example.com", userId: "u1" };
const BO = { signedIn: true, email: "bo@example.com", userId: "u2" };

/**
 * The page's own query cache (its freshness rules included), signed in as Ana, on which screens
 * are shown and taken down in turn.
 */
function page_cache() {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, ANA);
  const show = (element: ReactNode) =>
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter>{element}</MemoryRouter>
      </QueryClientProvider>,
    );
  const switch_to_bo = () =>
    act(() => {
      sign_out_locally(client);
      client.setQueryData(QUERY_KEYS.auth, BO);
    });
  return { client, show, switch_to_bo };
}

/** An answer the test lets go when it wants. */
function held<T>() {
  let release: (value: T) => void = () => undefined;
  const answer = new Promise<T>((resolve) => {
    release = resolve;
  });
  return { answer, release: (value: T) => release(value) };
}

/** Arms Lock and presses "Start Lock now". */
async function press_start_lock() {
  await userEvent.click(await screen.findByRole("button", { name: "Something went wrong" }));
  await userEvent.click(screen.getByRole("button", { name: "Start Lock now" }));
}

/**
 * Ana presses "Start Lock now" on the page's cache; while her answer is still out she leaves and
 * Bo signs in.
 */
async function ana_starts_lock_then_bo_signs_in(routes: Record<string, Handler>) {
  const calls = bridge({}, routes);
  const page = page_cache();
  const ana = page.show(<LockPage />);
  await press_start_lock();
  await waitFor(() => expect(routes_called(calls, "lock.start")).toHaveLength(1));
  ana.unmount();
  page.switch_to_bo();
  return { calls, page };
}

const INCIDENT = {
  id: id(7),
  status: "active",
  startedAt: AT,
  completedAt: null,
  monitoringBoostUntil: null,
  steps: LOCK_STEPS.map((step) => ({ key: step.key, status: "pending", completedAt: null })),
};

const SCAN = {
  id: id(5),
  status: "queued",
  startedAt: AT,
  finishedAt: null,
  trigger: "manual",
  score: null,
  errorCode: null,
};

describe("an answer from an ended session", () => {
  it("Lock: Ana's incident, answered after she signed out, never reaches Bo", async () => {
    const lock_start = held<unknown>();
    const routes: Record<string, Handler> = {
      "lock.active": () => ({ incident: null }),
      "lock.start": () => lock_start.answer,
      "watch.settings.get": () => {
        throw { code: "INTERNAL", retryable: false };
      },
    };
    const { calls, page } = await ana_starts_lock_then_bo_signs_in(routes);
    await act(async () => {
      lock_start.release(INCIDENT);
      await lock_start.answer;
    });

    const asked_before = routes_called(calls, "lock.active").length;
    page.show(<LockPage />);
    expect(await screen.findByRole("button", { name: "Something went wrong" })).toBeInTheDocument();
    expect(screen.queryByText("0 of 8 steps handled")).toBeNull();
    expect(routes_called(calls, "lock.active")).toHaveLength(asked_before + 1);
    expect(page.client.getQueryData(QUERY_KEYS.lock)).toBeNull();
  });

  it("Lock: a step change waiting for its turn when the session ends is never sent", async () => {
    const first = held<unknown>();
    const sent: unknown[] = [];
    const calls = bridge(
      {},
      {
        "lock.active": () => ({ incident: INCIDENT }),
        "lock.steps.update": (args) => {
          sent.push(args.body);
          return sent.length === 1 ? first.answer : INCIDENT;
        },
      },
    );
    const page = page_cache();
    const ana = page.show(<LockPage />);
    const done = await screen.findAllByRole("button", { name: "Done" });
    await userEvent.click(done[0]!);
    await userEvent.click(done[1]!);
    await waitFor(() => expect(routes_called(calls, "lock.steps.update")).toHaveLength(1));

    ana.unmount();
    page.switch_to_bo();
    await act(async () => {
      first.release({
        ...INCIDENT,
        steps: INCIDENT.steps.map((step, i) => (i === 0 ? { ...step, status: "done" } : step)),
      });
      await first.answer;
    });
    // The second change had waited for the first; its session is gone, so it stays unsent.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(routes_called(calls, "lock.steps.update")).toHaveLength(1);
    expect(page.client.getQueryData(QUERY_KEYS.lock)).toBeUndefined();
  });

  it("Lock: Ana's change still waiting for its answer does not hold Bo's Start Lock now", async () => {
    const ana_start = held<unknown>();
    let starts = 0;
    const { calls, page } = await ana_starts_lock_then_bo_signs_in({
      "lock.active": () => ({ incident: null }),
      "lock.start": () => (++starts === 1 ? ana_start.answer : INCIDENT),
    });
    page.show(<LockPage />);
    await press_start_lock();
    // Bo's own change goes out while Ana's answer is still outstanding, and its answer is shown.
    expect(await screen.findByText("0 of 8 steps handled")).toBeInTheDocument();
    expect(routes_called(calls, "lock.start")).toHaveLength(2);

    await act(async () => {
      ana_start.release({ ...INCIDENT, id: id(8) });
      await ana_start.answer;
    });
    expect(page.client.getQueryData(QUERY_KEYS.lock)).toMatchObject({ id: INCIDENT.id });
  });

  it("the scan button: Ana's new scan is not stored as Bo's latest scan", async () => {
    const scan_start = held<unknown>();
    const calls = bridge({}, { "scans.latest": () => ({ scan: null }), "scans.start": () => scan_start.answer });
    const page = page_cache();
    const ana = page.show(<ScanControl />);
    await userEvent.click(await screen.findByRole("button", { name: "Scan now" }));
    await waitFor(() => expect(routes_called(calls, "scans.start")).toHaveLength(1));
    ana.unmount();
    page.switch_to_bo();
    await act(async () => {
      scan_start.release(SCAN);
      await scan_start.answer;
    });
    expect(page.client.getQueryData(QUERY_KEYS.scan)).toBeUndefined();
  });

  it.each([
    ["while the latest scan is read", "scans.latest"],
    ["while the first scan is started", "scans.start"],
  ])("the first scan: a session ending %s starts and stores nothing for the next account", async (_when, route) => {
    const answer = held<unknown>();
    const routes: Record<string, Handler> = {
      "scans.latest": () => ({ scan: null }),
      "scans.start": () => SCAN,
    };
    routes[route] = () => answer.answer.then(() => (route === "scans.latest" ? { scan: null } : SCAN));
    const calls = bridge({}, routes);
    const page = page_cache();
    const started = start_first_scan(page.client);
    await waitFor(() => expect(routes_called(calls, route)).toHaveLength(1));
    page.switch_to_bo();
    answer.release(null);
    await expect(started).resolves.toBe(false);
    expect(routes_called(calls, "scans.start")).toHaveLength(route === "scans.start" ? 1 : 0);
    expect(page.client.getQueryData(QUERY_KEYS.scan)).toBeUndefined();
  });
});
