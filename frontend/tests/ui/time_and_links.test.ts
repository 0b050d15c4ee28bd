import { describe, expect, it, vi } from "vitest";
import { is_openable_url, is_secure_web_url, open_external } from "../../src/ui/external";
import { format_last_scan, format_relative, newest_first, time_ms } from "../../src/ui/time";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const minutes = (n: number) => new Date(NOW + n * 60_000).toISOString();

describe("time formats", () => {
  it.each([
    [0.5, "just now"],
    [-0.9, "just now"],
    [-5, "5 minutes ago"],
    [-100, "2 hours ago"],
    [-24 * 60, "yesterday"],
    [3 * 24 * 60, "in 3 days"],
    [-14 * 24 * 60, "2 weeks ago"],
  ])("format_relative %s minutes is %s", (offset, text) => {
    expect(format_relative(minutes(offset), NOW)).toBe(text);
  });

  it("falls back to the medium date past four weeks", () => {
    expect(format_relative("2026-10-01T12:00:00Z", NOW)).toMatch(/^(Sep 30|Oct 1), 2026$/u);
  });

  it.each([
    [-5, "5 minutes ago"],
    [-59, "59 minutes ago"],
    [-60 * 24, "24 hours ago"],
    [-60 * 47, "47 hours ago"],
    [-60 * 48, "2 days ago"],
    [-60 * 36, "36 hours ago"],
  ])("the scan control's form of %s minutes is %s", (offset, text) => {
    expect(format_last_scan(minutes(offset), NOW)).toBe(text);
  });

  it("compares times as instants, not as text", () => {
    // As text the first sorts after the second, but it is an hour earlier.
    const a = "2026-12-14T10:30:00+02:00";
    const b = "2026-12-14T09:00:00Z";
    expect(time_ms(a)).toBeLessThan(time_ms(b));
    expect([a, b].sort(newest_first)).toEqual([b, a]);
    // With and without fractional seconds.
    expect(["2026-12-14T09:00:00Z", "2026-12-14T09:00:00.500Z"].sort(newest_first)[0]).toBe("2026-12-14T09:00:00.500Z");
  });
});

describe("links from the server", () => {
  it.each([
    ["https://github.com/ana", true, true],
    ["http://example.org/x", true, false],
    ["mailto:ana@example.com", true, false],
    ["javascript:alert(1)", false, false],
    ["JavaScript:alert(1)", false, false],
    ["data:text/html,hi", false, false],
    ["file:///etc/passwd", false, false],
    ["https:///nohost", false, false],
    ["/relative/path", false, false],
    ["", false, false],
  ])("%s: openable %s, secure web %s", (url, openable, secure) => {
    expect(is_openable_url(url)).toBe(openable);
    expect(is_secure_web_url(url)).toBe(secure);
  });

  it("never sends an address outside the rule to the opener", async () => {
    const invoke = vi.fn(async () => null);
    window.__LOMARIN__ = { invoke };
    await open_external("javascript:alert(1)");
    await open_external("https://github.com/ana");
    expect(invoke.mock.calls).toEqual([["plugin:opener|open_url", { url: "https://github.com/ana" }]]);
    delete window.__LOMARIN__;
  });
});
