import { afterEach, describe, expect, it, vi } from "vitest";
import { system_prefers_reduced_motion } from "../../src/ui/motion";

describe("the system's motion setting", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("is asked for once, and a later change of the setting is still seen", () => {
    const setting = { matches: false, media: "(prefers-reduced-motion: reduce)" };
    const match = vi.fn(() => setting);
    vi.stubGlobal("matchMedia", match);
    for (let frame = 0; frame < 60; frame++) expect(system_prefers_reduced_motion()).toBe(false);
    setting.matches = true;
    expect(system_prefers_reduced_motion()).toBe(true);
    expect(match).toHaveBeenCalledTimes(1);
  });

  it("asks again when the page's query function is replaced", () => {
    vi.stubGlobal("matchMedia", () => ({ matches: false }));
    expect(system_prefers_reduced_motion()).toBe(false);
    vi.stubGlobal("matchMedia", () => ({ matches: true }));
    expect(system_prefers_reduced_motion()).toBe(true);
  });
});
