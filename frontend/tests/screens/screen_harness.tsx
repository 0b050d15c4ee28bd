// A fake native side and a signed-in page for screen tests.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { vi } from "vitest";
import { QUERY_KEYS } from "../../src/data/query_keys";

export type Handler = (args: Record<string, unknown>) => unknown;
export type Call = { name: string; args: Record<string, unknown> };

/** Commands by name, API routes by id; anything else fails as "INTERNAL". Answers the calls made. */
export function bridge(commands: Record<string, Handler>, routes: Record<string, Handler>): Call[] {
  const calls: Call[] = [];
  window.__LOMARIN__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const handler = name === "api_request" ? routes[String(args.route)] : commands[name];
      if (!handler) throw { code: "INTERNAL", retryable: false };
      return handler(args);
    }),
  };
  return calls;
}

export const fail = (code: string) => () => {
  throw { code, retryable: false };
};

export const routes_called = (calls: Call[], route: string) =>
  calls.filter((call) => call.name === "api_request" && call.args.route === route);

/** The screen at `path` inside a router, signed in, with a fresh query cache. */
export function show(path: string, element: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  client.setQueryData(QUERY_KEYS.auth, { signedIn: true, email: "ana@example.com", userId: "u1" });
  const router = createMemoryRouter([{ path: path.split("?")[0], element }], { initialEntries: [path] });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { client, router };
}

export const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
export const AT = "2026-12-01T00:00:00Z";

export const MAILBOX = {
  id: id(1),
  address: "ann@example.com",
  provider: "imap",
  authMethod: "app_password",
  deviceId: null,
  verifiedAt: AT,
  lastScanAt: null,
  openFindings: 0,
};

export const PRESETS = {
  oauth: { google: false, microsoft: false },
  presets: [{ appPasswordUrl: null, id: "imap", methods: ["app_password"], name: "Other (IMAP)", note: null }],
};

export function graph_node(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: id(n),
    kind: "account",
    label: `node ${n}`,
    sensitivity: 0,
    publicity: "public",
    groupId: null,
    verification: "verified",
    provider: null,
    url: null,
    firstSeenAt: AT,
    lastSeenAt: AT,
    ...extra,
  };
}

export const ANA = { signedIn: true, email: "ana@example.com", userId: "u1" };
export const BO = { signedIn: true, email: "bo@example.com", userId: "u2" };

/** An answer the test lets go when it wants: as it is, or as the failure given. */
export function held() {
  let release: (failure?: unknown) => void = () => undefined;
  const gate = new Promise<void>((resolve, reject) => {
    release = (failure) => (failure === undefined ? resolve() : reject(failure));
  });
  gate.catch(() => undefined);
  return { gate, release: (failure?: unknown) => release(failure) };
}

/** Lets answers that were let go run their course (flows wait on several tasks between steps). */
export async function settle() {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 40));
    });
  }
}

/** This PC's settings as the native side keeps them. */
export const SETTINGS = {
  apiBaseUrl: "https://api.example",
  motion: "system",
  keepInTray: true,
  notifications: { watch: true, canary: true, mailSecurity: true },
};
