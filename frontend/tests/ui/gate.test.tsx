import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { create_query_client } from "../../src/data/query_client";

afterEach(() => {
  delete window.__LOMARIN__;
});

async function fresh_gate() {
  vi.resetModules();
  return (await import("../../src/data/Gate")).Gate;
}

describe("Gate", () => {
  it("calls app_ready once in the page's life and shows the shell for a signed-in user", async () => {
    const invoke = vi.fn(async (name: string) =>
      name === "auth_status" ? { signedIn: true, email: "a@b.co", userId: "u1", twoFactorRequired: false } : null,
    );
    window.__LOMARIN__ = { invoke };
    const Gate = await fresh_gate();
    const client = create_query_client();
    const ui = <Gate signed_in={<p>shell</p>} signed_out={<p>sign-in</p>} />;
    const first = render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
    expect(document.querySelector("[aria-busy='true']")).not.toBeNull();
    expect(await screen.findByText("shell")).toBeInTheDocument();
    first.unmount();
    render(<QueryClientProvider client={client}>{ui}</QueryClientProvider>);
    expect(invoke.mock.calls.filter(([name]) => name === "app_ready")).toHaveLength(1);
  });

  it("shows the sign-in screen when the auth check fails, and ignores a failing app_ready", async () => {
    window.__LOMARIN__ = {
      invoke: vi.fn(async () => {
        throw { code: "SECURE_STORAGE_UNAVAILABLE", retryable: false };
      }),
    };
    const Gate = await fresh_gate();
    render(
      <QueryClientProvider client={create_query_client()}>
        <Gate signed_in={<p>shell</p>} signed_out={<p>sign-in</p>} />
      </QueryClientProvider>,
    );
    expect(await screen.findByText("sign-in")).toBeInTheDocument();
  });
});
