import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { create_query_client } from "../../src/data/query_client";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { LAST_EMAIL_KEY } from "../../src/signin/email";
import { set_estimator_for_tests, type Estimator } from "../../src/signin/rating";
import { code_is_valid, SignInScreen } from "../../src/signin/SignInScreen";
import { SegmentedControl } from "../../src/ui/controls";
import { TitleBar } from "../../src/shell/TitleBar";

// Whether the sign-in form got the graph drawing's worker ready, and how.
const drawing_warmed: unknown[] = [];
vi.mock("../../src/screens/graph/layout_async", () => ({
  warm_layout_worker: (options: unknown) => drawing_warmed.push(options),
}));
vi.mock("../../src/data/graph_check_warm", () => ({
  warm_graph_check: () => drawing_warmed.push("check"),
}));

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * Puts a text into a field in one paste. These tests are about what the form does with the text,
 * not about typing it key by key (which, with the password rating on every key, takes long on a
 * loaded machine).
 */
async function fill(user: ReturnType<typeof userEvent.setup>, field: HTMLElement, text: string) {
  await user.click(field);
  await user.paste(text);
}

function native(handlers: Record<string, Handler>) {
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    const handler = handlers[name];
    if (!handler) return null;
    return handler(args);
  });
  window.__LOMARIN__ = { invoke };
  return invoke;
}

const SETTINGS = {
  apiBaseUrl: "https://api.lomarin.app",
  motion: "reduced",
  keepInTray: false,
  notifications: { watch: true, canary: true, mailSecurity: true },
};

function render_screen() {
  const client = create_query_client();
  render(
    <QueryClientProvider client={client}>
      <SignInScreen />
    </QueryClientProvider>,
  );
  return client;
}

beforeEach(() => {
  document.documentElement.dataset.motion = "reduced";
  localStorage.clear();
  // A deterministic estimator: long passwords made of several words are strong.
  const estimator: Estimator = {
    check: (password) => ({
      score: password.split(" ").length >= 3 ? 4 : 1,
      feedback: { warning: null, suggestions: [] },
    }),
  };
  set_estimator_for_tests(Promise.resolve(estimator));
});

afterEach(() => {
  delete window.__LOMARIN__;
  set_estimator_for_tests(null);
});

describe("SegmentedControl", () => {
  function Harness() {
    const [value, set_value] = useState<"casual" | "persistent" | "aggregator">("casual");
    return (
      <SegmentedControl
        label="Observer"
        value={value}
        onChange={set_value}
        options={[
          { value: "casual", label: "Casual" },
          { value: "persistent", label: "Persistent" },
          { value: "aggregator", label: "Aggregator" },
        ]}
      />
    );
  }

  it("moves the choice and the focus with the arrow keys, wrapping at both ends", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    const radio = (name: string) => screen.getByRole("radio", { name });
    expect(screen.getByRole("radiogroup", { name: "Observer" })).toBeInTheDocument();
    expect(radio("Casual")).toHaveAttribute("tabindex", "0");
    expect(radio("Persistent")).toHaveAttribute("tabindex", "-1");
    await user.tab();
    expect(radio("Casual")).toHaveFocus();
    await user.keyboard("{ArrowLeft}");
    expect(radio("Aggregator")).toHaveAttribute("aria-checked", "true");
    expect(radio("Aggregator")).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(radio("Casual")).toHaveFocus();
    await user.keyboard("{ArrowRight}");
    expect(radio("Persistent")).toHaveAttribute("aria-checked", "true");
    expect(radio("Casual")).toHaveAttribute("tabindex", "-1");
  });
});

describe("second-factor code form", () => {
  it.each([
    ["123456", false, true],
    ["123 456", false, true],
    ["123-456", false, true],
    ["12345", false, false],
    ["1234567", false, false],
    ["12345a", false, false],
    ["ABCDE-12345", true, true],
    ["abcde12345", true, true],
    ["ABCDE-1234", true, false],
  ])("%s with backup %s is valid: %s", (code, backup, valid) => {
    expect(code_is_valid(code, backup)).toBe(valid);
  });
});

describe("SignInScreen", () => {
  it("signs in, stores the address lower-cased, and sets the auth state", async () => {
    const user = userEvent.setup();
    const status = { signedIn: true, email: "ana@example.com", userId: "u1", twoFactorRequired: false };
    const invoke = native({ auth_login: () => status, app_info: () => ({ version: "0.1.0" }) });
    const client = render_screen();
    const submit = screen.getByRole("button", { name: "Sign in" });
    expect(submit).toBeDisabled();
    await fill(user, screen.getByLabelText("Email"), "Ana@Example.COM");
    await user.type(screen.getByLabelText("Password"), "secret{Enter}");
    await waitFor(() => expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(status));
    expect(invoke).toHaveBeenCalledWith("auth_login", { email: "Ana@Example.COM", password: "secret" });
    expect(localStorage.getItem(LAST_EMAIL_KEY)).toBe("ana@example.com");
    expect(await screen.findByText("Version 0.1.0")).toBeInTheDocument();
  });

  it("gets the graph's drawing and its check ready once the user fills in the form, and not before", async () => {
    drawing_warmed.length = 0;
    native({});
    const user = userEvent.setup();
    render_screen();
    await screen.findByRole("button", { name: "Sign in" });
    expect(drawing_warmed).toEqual([]);
    await fill(user, screen.getByLabelText("Email"), "ana@example.com");
    await user.type(screen.getByLabelText("Password"), "se");
    await waitFor(() => expect(drawing_warmed).toHaveLength(2));
    expect(drawing_warmed).toEqual(expect.arrayContaining([{ exercise: true }, "check"]));
  });

  it("does not remember text that is no address, and prefills the remembered one", async () => {
    localStorage.setItem(LAST_EMAIL_KEY, "bo@example.com");
    native({ auth_login: () => ({ signedIn: true, email: null, userId: null }) });
    const user = userEvent.setup();
    render_screen();
    const email = screen.getByLabelText("Email");
    expect(email).toHaveValue("bo@example.com");
    await user.clear(email);
    await fill(user, email, "bo@localhost");
    await user.type(screen.getByLabelText("Password"), "x{Enter}");
    await waitFor(() => expect(window.__LOMARIN__!.invoke).toHaveBeenCalled());
    expect(localStorage.getItem(LAST_EMAIL_KEY)).toBe("bo@example.com");
  });

  it("asks for the second factor with an empty, focused code field, and shows a wrong code's text", async () => {
    const user = userEvent.setup();
    native({
      auth_login: () => ({ signedIn: false, email: null, userId: null, twoFactorRequired: true }),
      auth_login_2fa: () => Promise.reject({ code: "TWO_FACTOR_INVALID", retryable: false }),
    });
    render_screen();
    await fill(user, screen.getByLabelText("Email"), "bo@example.com");
    await user.type(screen.getByLabelText("Password"), "pw{Enter}");
    const field = await screen.findByLabelText("Authenticator code");
    expect(field).toHaveFocus();
    expect(field).toHaveValue("");
    expect(screen.getByRole("heading", { name: "Two-step sign-in" })).toBeInTheDocument();
    await user.type(field, "123 456{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "That code didn’t work. Check the time on your phone and use the newest code.",
    );
    expect(field).toHaveValue("123 456");
    await user.click(screen.getByRole("button", { name: "Use a backup code instead" }));
    expect(screen.getByLabelText("Backup code")).toHaveValue("");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("an expired challenge returns to sign-in with a notice and no error", async () => {
    const user = userEvent.setup();
    native({
      auth_login: () => ({ signedIn: false, email: null, userId: null, twoFactorRequired: true }),
      auth_login_2fa: () => Promise.reject({ code: "CHALLENGE_INVALID", retryable: false }),
    });
    render_screen();
    await fill(user, screen.getByLabelText("Email"), "bo@example.com");
    await user.type(screen.getByLabelText("Password"), "pw{Enter}");
    await user.type(await screen.findByLabelText("Authenticator code"), "123456{Enter}");
    expect(await screen.findByText("That took too long. Sign in again.")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
    expect(screen.getByLabelText("Password")).toHaveValue("");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("creates an account only with a strong repeated password and shows the server's refusal", async () => {
    const user = userEvent.setup();
    const invoke = native({ auth_register: () => Promise.reject({ code: "EMAIL_TAKEN", retryable: false }) });
    render_screen();
    await user.click(screen.getByRole("button", { name: "Create an account" }));
    const submit = screen.getByRole("button", { name: "Create account" });
    await fill(user, screen.getByLabelText("Email"), "ana@example.com");
    await fill(user, screen.getByLabelText("New password"), "short words");
    expect(await screen.findByText("Use at least 12 characters.", { exact: false })).toBeInTheDocument();
    await user.clear(screen.getByLabelText("New password"));
    await fill(user, screen.getByLabelText("New password"), "tundra marble quiet orbit");
    await fill(user, screen.getByLabelText("Repeat password"), "tundra marble quiet");
    expect(screen.getByText("The passwords don’t match.")).toBeInTheDocument();
    expect(submit).toBeDisabled();
    await user.type(screen.getByLabelText("Repeat password"), " orbit");
    await waitFor(() => expect(submit).toBeEnabled());
    await user.click(submit);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "An account with this email already exists. Sign in instead.",
    );
    expect(invoke).toHaveBeenCalledWith("auth_register", {
      email: "ana@example.com",
      password: "tundra marble quiet orbit",
    });
    expect(screen.getByLabelText("New password")).toHaveValue("tundra marble quiet orbit");
  });

  it("after a reset it is back in sign-in with the notice, empty passwords and the same address", async () => {
    const user = userEvent.setup();
    localStorage.setItem(LAST_EMAIL_KEY, "ana@example.com");
    const invoke = native({ auth_reset: () => null });
    render_screen();
    await user.click(screen.getByRole("button", { name: "Forgot password?" }));
    await fill(user, screen.getByLabelText("Reset code"), "https://lomarin.app/reset?token=abc");
    await fill(user, screen.getByLabelText("New password"), "glacier lantern pebble");
    await fill(user, screen.getByLabelText("Repeat password"), "glacier lantern pebble");
    const submit = screen.getByRole("button", { name: "Set new password" });
    await waitFor(() => expect(submit).toBeEnabled());
    await user.click(submit);
    expect(await screen.findByText("Password changed. Sign in with your new password.")).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith("auth_reset", {
      link: "https://lomarin.app/reset?token=abc",
      password: "glacier lantern pebble",
    });
    expect(screen.getByLabelText("Password")).toHaveValue("");
    expect(screen.getByLabelText("Email")).toHaveValue("ana@example.com");
  });

  it("says so when the password checker cannot be loaded", async () => {
    const broken = Promise.reject(new Error("chunk failed"));
    broken.catch(() => undefined);
    set_estimator_for_tests(broken);
    const user = userEvent.setup();
    native({});
    render_screen();
    await user.click(screen.getByRole("button", { name: "Create an account" }));
    await fill(user, screen.getByLabelText("New password"), "tundra marble quiet orbit");
    expect(await screen.findByRole("alert")).toHaveTextContent("couldn’t load its password checker");
    expect(screen.getByRole("button", { name: "Create account" })).toBeDisabled();
  });
});

describe("ServerAddressForm", () => {
  it("Ctrl+Shift+S toggles the server line; Ctrl+S does nothing", async () => {
    native({ settings_get: () => SETTINGS });
    render_screen();
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    expect(screen.queryByText(/^Server /)).not.toBeInTheDocument();
    fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    expect(await screen.findByText(/^Server api\.lomarin\.app/)).toBeInTheDocument();
    act(() => {
      fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    });
    expect(screen.queryByText(/^Server /)).not.toBeInTheDocument();
  });

  it("keeps the form open with the error when saving fails, and closes it with the new host when it works", async () => {
    const user = userEvent.setup();
    const invoke = native({
      settings_get: () => SETTINGS,
      settings_update: ({ settings }) => {
        const next = settings as typeof SETTINGS;
        if (!next.apiBaseUrl.startsWith("http://127.")) {
          return Promise.reject({
            code: "VALIDATION_FAILED",
            retryable: false,
            issues: [{ path: "apiBaseUrl", code: "invalid_server_address" }],
          });
        }
        return next;
      },
    });
    const client = render_screen();
    fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    await user.click(await screen.findByRole("button", { name: "Change" }));
    const field = screen.getByLabelText("Server address");
    expect(field).toHaveValue("https://api.lomarin.app");
    await user.clear(field);
    await fill(user, field, "http://example.com");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Some details aren’t valid. Check them and try again.")).toBeInTheDocument();
    expect(screen.getByLabelText("Server address")).toHaveAttribute("aria-invalid", "true");
    // An address the page cannot parse is still the native side's to judge.
    await user.clear(field);
    await fill(user, field, "api.example.com");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(invoke).toHaveBeenLastCalledWith("settings_update", {
        settings: { ...SETTINGS, apiBaseUrl: "api.example.com" },
      }),
    );
    await user.clear(field);
    await fill(user, field, "http://127.0.0.1:8787");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText(/^Server 127\.0\.0\.1:8787/)).toBeInTheDocument();
    expect(invoke).toHaveBeenLastCalledWith("settings_update", {
      settings: { ...SETTINGS, apiBaseUrl: "http://127.0.0.1:8787" },
    });
    expect(client.getQueryData(QUERY_KEYS.settings)).toMatchObject({ apiBaseUrl: "http://127.0.0.1:8787" });
  });
});

describe("TitleBar", () => {
  it("drags the window from anywhere on the brand, but not from the window buttons", () => {
    const invoke = native({ auth_status: () => ({ signedIn: false, email: null, userId: null }) });
    render(
      <QueryClientProvider client={create_query_client()}>
        <TitleBar />
      </QueryClientProvider>,
    );
    const dragged = () => invoke.mock.calls.filter(([name]) => name === "plugin:window|start_dragging").length;
    fireEvent.mouseDown(screen.getByText("Lomarin"), { button: 0, detail: 1 });
    expect(dragged()).toBe(1);
    fireEvent.mouseDown(screen.getByRole("button", { name: "Close" }), { button: 0, detail: 1 });
    expect(dragged()).toBe(1);
  });
});
