import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GRAPH_ROUTES } from "../../src/contract/routes";
import { useUpdateSettings } from "../../src/data/hooks";
import { useApiMutation } from "../../src/data/mutation";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { QueryState } from "../../src/data/QueryState";
import { sign_out } from "../../src/data/sign_out";
import { FaultBoundary } from "../../src/shell/FaultBoundary";
import { page_href } from "../../src/shell/page_paths";
import { PAGES, page_for_pathname } from "../../src/shell/pages";
import { rail_groups } from "../../src/shell/Rail";
import { TitleBar } from "../../src/shell/TitleBar";
import { Button } from "../../src/ui/atoms";
import { Field } from "../../src/ui/controls";

afterEach(() => {
  delete window.__LOMARIN__;
  window.localStorage.clear();
});

function client_and_wrapper() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { client, wrapper };
}

const later = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("page registry", () => {
  it("makes the rail's four groups in order, with every page once and the rail's labels", () => {
    const groups = rail_groups();
    expect(groups.map((group) => group.map((entry) => entry.label))).toEqual([
      ["Overview", "Identity graph", "Exposure paths", "Fixes and simulator"],
      ["Verified accounts", "Connections", "Split", "Post", "Canary"],
      ["Watch", "Reborn", "Mirror", "Lock", "Relay and routes"],
      ["Ledger", "Settings"],
    ]);
    expect(new Set(PAGES.map((entry) => entry.path)).size).toBe(PAGES.length);
  });

  it("finds pages by path and writes addresses with an encoded query", () => {
    expect(page_for_pathname("/")?.label).toBe("Overview");
    expect(page_for_pathname("/fixes")?.label).toBe("Fixes and simulator");
    expect(page_for_pathname("/nope")).toBeNull();
    expect(page_href("fixes", { select: "make_private:a b/c" })).toBe("/fixes?select=make_private%3Aa%20b%2Fc");
    expect(page_href("")).toBe("/");
  });
});

describe("fault boundaries", () => {
  it("keeps the window buttons when the title bar's pills fail, and relays the fault once", async () => {
    const invoke = vi.fn(async (name: string) => {
      if (name === "auth_status") return { signedIn: true, email: "a@b.co", userId: "u1" };
      if (name === "api_request") return { broken: true }; // breaks every reply record
      return null;
    });
    window.__LOMARIN__ = { invoke };
    const { wrapper } = client_and_wrapper();
    function Boom(): ReactNode {
      throw new TypeError("bad render");
    }
    render(
      <FaultBoundary fallback={() => <TitleBar bare />}>
        <TitleBar />
        <Boom />
      </FaultBoundary>,
      { wrapper },
    );
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Status" })).toBeNull();
    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("log_event", {
        level: "error",
        event: "ui.page_failed",
        fields: { kind: "TypeError" },
      }),
    );
    expect(invoke.mock.calls.filter(([name]) => name === "log_event")).toHaveLength(1);
  });
});

describe("data conventions", () => {
  it("keeps both of two quick settings changes", async () => {
    let stored = {
      apiBaseUrl: "https://api.example",
      motion: "system",
      keepInTray: false,
      notifications: { watch: true },
    };
    window.__LOMARIN__ = {
      invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
        if (name === "settings_get") return stored;
        if (name === "settings_update") {
          await later(20);
          stored = args!.settings as typeof stored;
          return stored;
        }
        return null;
      }),
    };
    const { client, wrapper } = client_and_wrapper();
    client.setQueryData(QUERY_KEYS.settings, stored);
    const { result } = renderHook(() => useUpdateSettings(), { wrapper });
    await act(async () => {
      await Promise.all([
        result.current.mutateAsync({ keepInTray: true }),
        result.current.mutateAsync({ motion: "reduced" }),
      ]);
    });
    expect(stored).toMatchObject({ keepInTray: true, motion: "reduced" });
    expect(client.getQueryData(QUERY_KEYS.settings)).toMatchObject({ keepInTray: true, motion: "reduced" });
  });

  it("sends changes to one record one after another and refetches what the change invalidates", async () => {
    const order: string[] = [];
    window.__LOMARIN__ = {
      invoke: vi.fn(async (_name: string, args?: Record<string, unknown>) => {
        const body = args!.body as { status: string };
        order.push(`start ${body.status}`);
        await later(body.status === "completed" ? 30 : 5);
        order.push(`end ${body.status}`);
        return {
          id: "7d0c2b4e-0d6b-4c47-9f55-2e8c9a2d1f01",
          fixId: "f",
          kind: "k",
          title: "t",
          status: body.status,
          estimatedDelta: 1,
          createdAt: "2026-12-01T00:00:00Z",
          updatedAt: "2026-12-01T00:00:00Z",
        };
      }),
    };
    const { client, wrapper } = client_and_wrapper();
    client.setQueryData(QUERY_KEYS.actions, []);
    const { result } = renderHook(
      () =>
        useApiMutation({
          route: GRAPH_ROUTES.updateAction,
          request: (v: { id: string; status: "completed" | "dismissed" }) => ({
            params: { id: v.id },
            body: { status: v.status },
          }),
          record: (v) => `action:${v.id}`,
          invalidates: [QUERY_KEYS.actions],
        }),
      { wrapper },
    );
    await act(async () => {
      await Promise.all([
        result.current.mutateAsync({ id: "a", status: "completed" }),
        result.current.mutateAsync({ id: "a", status: "dismissed" }),
      ]);
    });
    expect(order).toEqual(["start completed", "end completed", "start dismissed", "end dismissed"]);
    expect(client.getQueryState(QUERY_KEYS.actions)?.isInvalidated).toBe(true);
  });

  it("signs out: the server session, the remembered address and the account's data all go", async () => {
    const invoke = vi.fn(async () => {
      throw { code: "NETWORK_UNAVAILABLE", retryable: true };
    });
    window.__LOMARIN__ = { invoke };
    window.localStorage.setItem("lomarin.lastEmail", "a@b.co");
    const { client } = client_and_wrapper();
    client.setQueryData(QUERY_KEYS.graph, { nodes: [] });
    client.setQueryData(QUERY_KEYS.settings, { motion: "system" });
    await sign_out(client);
    expect(invoke).toHaveBeenCalledWith("auth_logout", {});
    expect(window.localStorage.getItem("lomarin.lastEmail")).toBeNull();
    expect(client.getQueryData(QUERY_KEYS.graph)).toBeUndefined();
    expect(client.getQueryData(QUERY_KEYS.auth)).toMatchObject({ signedIn: false });
    expect(client.getQueryData(QUERY_KEYS.settings)).toEqual({ motion: "system" });
  });

  it("QueryState shows the skeleton, the message table's text, the empty state, then the content", () => {
    const base = { data: undefined as string[] | undefined, error: null as unknown, isPending: true, isError: false };
    const view = (query: typeof base) => (
      <QueryState query={query} empty={{ when: (d) => d.length === 0, show: <p>nothing</p> }}>
        {(data) => <p>{data.join(",")}</p>}
      </QueryState>
    );
    const { rerender, container } = render(view(base));
    expect(container.querySelector("[aria-hidden='true']")).not.toBeNull();
    rerender(view({ ...base, isPending: false, isError: true, error: { code: "x" } }));
    expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong on Lomarin’s side.");
    rerender(view({ ...base, isPending: false, data: [] }));
    expect(screen.getByText("nothing")).toBeInTheDocument();
    rerender(view({ ...base, isPending: false, data: ["a", "b"] }));
    expect(screen.getByText("a,b")).toBeInTheDocument();
  });
});

describe("atoms", () => {
  it("a loading button keeps the focus and its name, and takes no clicks", () => {
    const click = vi.fn();
    const { rerender } = render(<Button onClick={click}>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    button.focus();
    rerender(
      <Button onClick={click} loading>
        Save
      </Button>,
    );
    expect(document.activeElement).toBe(button);
    expect(screen.getByRole("button", { name: "Save" })).toHaveAttribute("aria-busy", "true");
    button.click();
    expect(click).not.toHaveBeenCalled();
  });

  it("a field's error sits in a live region that exists before the error does", () => {
    const { rerender } = render(<Field label="Email" />);
    const region = document.querySelector("[aria-live='polite']");
    expect(region).not.toBeNull();
    rerender(<Field label="Email" error="Enter an address" />);
    expect(document.querySelector("[aria-live='polite']")).toBe(region);
    expect(region).toHaveTextContent("Enter an address");
    expect(screen.getByLabelText("Email")).toHaveAccessibleDescription("Enter an address");
  });
});
