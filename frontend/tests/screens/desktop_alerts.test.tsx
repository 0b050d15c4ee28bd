import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { render, waitFor } from "@testing-library/react";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GRAPH_ROUTES } from "../../src/contract/routes";
import { api_call } from "../../src/data/api";
import { create_query_client, sign_out_locally } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { watermark_key } from "../../src/screens/watch/alerts";
import { DesktopAlerts } from "../../src/screens/watch/DesktopAlerts";
import type { NoticeDesk } from "../../src/screens/watch/notifier";

afterEach(() => {
  vi.useRealTimers();
  delete window.__LOMARIN__;
});

const SERVER = "https://api.example";
const EVENT = {
  id: "00000000-0000-4000-8000-000000000001",
  kind: "new_account",
  severity: "attention",
  title: "New account found",
  detail: "",
  estimatedImpact: null,
  discoveredAt: "2026-12-14T10:00:00.250Z",
  read: false,
};

function bridge(events: unknown[], calls: string[]) {
  window.__LOMARIN__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push(name === "api_request" ? String(args.route) : name);
      if (name === "auth_status") return { signedIn: true, email: "a@b.example", userId: "user-1" };
      if (name === "settings_get") {
        return {
          apiBaseUrl: SERVER,
          motion: "system",
          keepInTray: true,
          notifications: { watch: true, canary: true, mailSecurity: true },
        };
      }
      if (name === "api_request" && args.route === "watch.events.list") return { events, unread: events.length };
      if (name === "api_request" && args.route === "graph.get") throw { code: "UNAUTHENTICATED", retryable: false };
      throw { code: "INTERNAL", retryable: false };
    }),
  };
}

function memory(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (k: string) => values.get(k) ?? null,
    setItem: (k: string, v: string) => void values.set(k, v),
  };
}

function desk(): NoticeDesk & { shown: { title: string; body: string }[] } {
  const shown: { title: string; body: string }[] = [];
  return {
    shown,
    permission: () => "granted",
    plugin_granted: async () => true,
    request: async () => "granted",
    show: (n) => shown.push(n),
  };
}

describe("DesktopAlerts", () => {
  it("notifies an event newer than this account's watermark and moves the watermark", async () => {
    const calls: string[] = [];
    bridge([EVENT], calls);
    const storage = memory({ [watermark_key(SERVER, "user-1")]: "2026-12-14T10:00:00Z" });
    const d = desk();
    render(
      <QueryClientProvider client={create_query_client()}>
        <DesktopAlerts desk={d} storage={storage} />
      </QueryClientProvider>,
    );
    await waitFor(() => expect(d.shown).toEqual([{ title: "Lomarin Watch", body: "New account found" }]));
    expect(storage.values.get(watermark_key(SERVER, "user-1"))).toBe("2026-12-14T10:00:00.250Z");
    expect(calls.filter((c) => c === "watch.events.list")).toHaveLength(1);
  });

  it("on the first run for this account only records the watermark, whatever another account stored", async () => {
    bridge([EVENT], []);
    const storage = memory({ [watermark_key(SERVER, "someone-else")]: "2026-01-01T00:00:00Z" });
    const d = desk();
    const client = create_query_client();
    render(
      <QueryClientProvider client={client}>
        <DesktopAlerts desk={d} storage={storage} />
      </QueryClientProvider>,
    );
    await waitFor(() => expect(storage.values.get(watermark_key(SERVER, "user-1"))).toBe(EVENT.discoveredAt));
    expect(d.shown).toEqual([]);
    // The poll's query is the one the Watch feed reads.
    expect(client.getQueryData(QUERY_KEYS.watchEvents)).toMatchObject({ unread: 1 });
  });
});

describe("an alert waiting for the notification permission", () => {
  const BO = { signedIn: true, email: "bo@example.com", userId: "user-2" };
  const ANA = { signedIn: true, email: "a@b.example", userId: "user-1" };
  it.each([
    { name: "is shown while the session that found it goes on", end: null, shown: 1 },
    {
      name: "is dropped when Ana's session ends and Bo signs in meanwhile",
      end: (client: QueryClient) => {
        sign_out_locally(client);
        client.setQueryData(QUERY_KEYS.auth, BO);
      },
      shown: 0,
    },
    {
      name: "is dropped when a read answers UNAUTHENTICATED and Ana signs in again meanwhile",
      end: async (client: QueryClient) => {
        await client
          .fetchQuery({ queryKey: QUERY_KEYS.graph, queryFn: () => api_call(GRAPH_ROUTES.graph), retry: false })
          .catch(() => undefined);
        expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject({ signedIn: false });
        client.setQueryData(QUERY_KEYS.auth, ANA);
      },
      shown: 0,
    },
  ])("$name", async ({ end, shown }) => {
    bridge([EVENT], []);
    const storage = memory({ [watermark_key(SERVER, "user-1")]: "2026-12-14T10:00:00Z" });
    let answer: (granted: boolean) => void = () => undefined;
    const asked = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const d = { ...desk(), permission: () => "default" as const, plugin_granted: asked };
    const client = create_query_client();
    render(
      <QueryClientProvider client={client}>
        <DesktopAlerts desk={d} storage={storage} />
      </QueryClientProvider>,
    );
    await waitFor(() => expect(asked).toHaveBeenCalledTimes(1));
    if (end) await act(async () => end(client));
    answer(true);
    // Bo's first pass, or Ana's next one, has run by the time the events are read again.
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.watchEvents)).toBeDefined());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(d.shown).toHaveLength(shown);
    if (shown) expect(d.shown).toEqual([{ title: "Lomarin Watch", body: "New account found" }]);
  });
});

describe("the alert poll", () => {
  it("reads every five minutes and never starts a second read while one is still waiting", async () => {
    vi.useFakeTimers();
    const started: number[] = [];
    let answer: ((value: unknown) => void) | null = null;
    window.__LOMARIN__ = {
      invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
        if (name === "auth_status") return { signedIn: true, email: "a@b.example", userId: "user-1" };
        if (name === "settings_get") {
          return {
            apiBaseUrl: SERVER,
            motion: "system",
            keepInTray: true,
            notifications: { watch: true, canary: true, mailSecurity: true },
          };
        }
        if (name === "api_request" && args.route === "watch.events.list") {
          started.push(Date.now());
          // The second read hangs for twelve minutes: a slow server.
          if (started.length === 2) return new Promise((resolve) => (answer = resolve));
          return { events: [], unread: 0 };
        }
        throw { code: "INTERNAL", retryable: false };
      }),
    };
    render(
      <QueryClientProvider client={create_query_client()}>
        <DesktopAlerts desk={desk()} storage={memory()} />
      </QueryClientProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(started).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(300_000));
    expect(started).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(12 * 60_000));
    expect(started).toHaveLength(2);
    answer!({ events: [], unread: 0 });
    await act(() => vi.advanceTimersByTimeAsync(300_000));
    expect(started).toHaveLength(3);
  });
});
