import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MOTION_PENDING_ATTRIBUTE, prefers_reduced_motion } from "../../src/ui/motion";

/** A fresh page: app_ready goes once in a page's life. */
async function fresh_root() {
  vi.resetModules();
  return (await import("../../src/shell/AppRoot")).AppRoot;
}

const called = (invoke: ReturnType<typeof vi.fn>, name: string) =>
  invoke.mock.calls.filter(([called_name]) => called_name === name).length;

const SIGNED_OUT = { signedIn: false, email: null, userId: null };

function settings(motion: string) {
  return { apiBaseUrl: "https://api.example", motion, keepInTray: false, notifications: {} };
}

/** A native side whose settings answer only when the test says so. */
function native_with_held_settings() {
  let answer!: (outcome: { value?: unknown; error?: unknown }) => void;
  const held = new Promise<{ value?: unknown; error?: unknown }>((resolve) => (answer = resolve));
  const invoke = vi.fn(async (name: string) => {
    if (name === "settings_get") {
      const outcome = await held;
      if (outcome.error) throw outcome.error;
      return outcome.value;
    }
    if (name === "auth_status") return SIGNED_OUT;
    return null;
  });
  window.__LOMARIN__ = { invoke };
  return { invoke, answer };
}

beforeEach(() => {
  // As the page's HTML starts.
  document.documentElement.setAttribute(MOTION_PENDING_ATTRIBUTE, "");
  delete document.documentElement.dataset.motion;
});

afterEach(() => {
  delete window.__LOMARIN__;
  document.documentElement.removeAttribute(MOTION_PENDING_ATTRIBUTE);
  delete document.documentElement.dataset.motion;
});

describe("the first frame", () => {
  it.each([
    { answer: { value: settings("reduced") }, motion: "reduced", film: false },
    { answer: { value: settings("system") }, motion: "system", film: true },
    // No settings: the page goes on as the system asks (here: no reduced motion).
    { answer: { error: { code: "INTERNAL", retryable: false } }, motion: undefined, film: true },
  ])(
    "is drawn before the settings answer, stands still, and then shows sign-in ($motion)",
    async (c) => {
      const { invoke, answer } = native_with_held_settings();
      vi.stubGlobal("matchMedia", (query: string) => ({ matches: false, media: query }));
      // jsdom plays no media; the film's play() answers as a browser's does.
      const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
      try {
        const AppRoot = await fresh_root();
        const { container } = render(<AppRoot />);
        // The window is asked to show while the settings are still unknown, on a still frame.
        await waitFor(() => expect(called(invoke, "app_ready")).toBe(1));
        await waitFor(() => expect(called(invoke, "auth_status")).toBeGreaterThan(0));
        expect(container.querySelector("[aria-busy='true']")).not.toBeNull();
        expect(screen.queryByRole("heading", { name: "Sign in" })).toBeNull();
        expect(container.querySelector("video")).toBeNull();
        expect(prefers_reduced_motion()).toBe(true);

        answer(c.answer);
        // The sign-in screen's module loads once the gate has chosen it.
        expect(await screen.findByRole("heading", { name: "Sign in" }, { timeout: 10_000 })).toBeInTheDocument();
        const root = document.documentElement;
        expect(root.hasAttribute(MOTION_PENDING_ATTRIBUTE)).toBe(false);
        expect(root.dataset.motion).toBe(c.motion);
        expect(container.querySelector("video") !== null).toBe(c.film);
        expect(container.querySelector("img[src='/login-film-poster.webp']") !== null).toBe(!c.film);
        expect(called(invoke, "app_ready")).toBe(1);
      } finally {
        play.mockRestore();
        vi.unstubAllGlobals();
      }
    },
    20_000,
  );
});
