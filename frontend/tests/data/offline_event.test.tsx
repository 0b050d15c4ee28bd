// The window's "offline" and "online" events say nothing about whether a command gets its answer:
// every command goes to the native side, which answers for itself when the server can't be
// reached. The page neither holds its reads and changes back while "offline" nor sends them again
// on "online".
import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { create_query_client } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import LockPage from "../../src/screens/lock/LockPage";
import { bridge, routes_called } from "../screens/screen_harness";

const UNREACHABLE = { code: "NETWORK_UNAVAILABLE", retryable: true };
const UNREACHABLE_TEXT = "Lomarin can’t connect right now. Check your internet connection and try again.";

const window_event = (name: "offline" | "online") => act(() => void window.dispatchEvent(new Event(name)));

/** A moment for anything the page would still do on its own (a resumed change, a read on reconnect). */
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 100)));

afterEach(() => {
  window.dispatchEvent(new Event("online"));
  delete window.__LOMARIN__;
});

/**
 * The page's own query cache (its network, retry and freshness rules), signed in and mounted, as
 * it is for the page's whole life; `show` puts a screen in it.
 */
function mounted_page() {
  const client = create_query_client();
  client.setQueryData(QUERY_KEYS.auth, { signedIn: true, email: "ana@example.com", userId: "u1" });
  const page = (element: ReactNode) => (
    <QueryClientProvider client={client}>
      <MemoryRouter>{element}</MemoryRouter>
    </QueryClientProvider>
  );
  const { rerender } = render(page(null));
  return { show: (element: ReactNode) => rerender(page(element)) };
}

describe("the window's offline and online events", () => {
  it("a change pressed after offline is sent at once, its failure is shown, and online sends it no second time", async () => {
    let answer_start: (failure: unknown) => void = () => undefined;
    const calls = bridge(
      {},
      {
        "lock.active": () => ({ incident: null }),
        "lock.start": () =>
          new Promise((_resolve, reject) => {
            answer_start = reject;
          }),
      },
    );
    const page = mounted_page();
    page.show(<LockPage />);
    await userEvent.click(await screen.findByRole("button", { name: "Something went wrong" }));
    window_event("offline");
    await userEvent.click(screen.getByRole("button", { name: "Start Lock now" }));
    await waitFor(() => expect(routes_called(calls, "lock.start")).toHaveLength(1));

    window_event("online");
    await settle();
    expect(routes_called(calls, "lock.start")).toHaveLength(1);
    await act(async () => answer_start(UNREACHABLE));
    expect(await screen.findByText(UNREACHABLE_TEXT)).toBeInTheDocument();

    await settle();
    expect(routes_called(calls, "lock.start")).toHaveLength(1);
    expect(routes_called(calls, "lock.active")).toHaveLength(1);
  });

  it("a screen opened after offline reads its data; a failing read is retried by the retry rule alone, shows its failure, and is not read again on online", async () => {
    const calls = bridge(
      {},
      {
        "lock.active": () => {
          throw UNREACHABLE;
        },
      },
    );
    const page = mounted_page();
    window_event("offline");
    page.show(<LockPage />);
    // The first try and the two retries, 1 s and 2 s apart.
    expect(await screen.findByText(UNREACHABLE_TEXT)).toBeInTheDocument();
    expect(routes_called(calls, "lock.active")).toHaveLength(3);

    window_event("online");
    await settle();
    expect(routes_called(calls, "lock.active")).toHaveLength(3);
    expect(screen.getByText(UNREACHABLE_TEXT)).toBeInTheDocument();
  });
});
