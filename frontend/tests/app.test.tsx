import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";

describe("App", () => {
  it("renders and calls app_ready exactly once when mounted", async () => {
    vi.resetModules();
    const invoke = vi.fn().mockResolvedValue(null);
    window.__LOMARIN__ = { invoke };
    const { App } = await import("../src/App");
    const first = render(<App />);
    first.unmount();
    render(<App />);
    expect(screen.getByRole("heading", { name: "Lomarin" })).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("app_ready", {});
    delete window.__LOMARIN__;
  });

  it("mounts without the bridge", async () => {
    vi.resetModules();
    delete window.__LOMARIN__;
    const { App } = await import("../src/App");
    render(<App />);
    expect(screen.getByRole("heading", { name: "Lomarin" })).toBeInTheDocument();
  });
});
