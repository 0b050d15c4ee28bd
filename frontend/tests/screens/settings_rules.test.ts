import qrcode from "qrcode-generator";
import { describe, expect, it } from "vitest";
import type { Route } from "../../src/contract/route";
import { CommandError } from "../../src/data/command";
import {
  EXPORT_SOURCES,
  UNAVAILABLE,
  build_data_export,
  read_export_data,
} from "../../src/screens/settings/data_export";
import { qr_path } from "../../src/screens/settings/qr";
import {
  app_code_ready,
  backup_codes_line,
  backup_codes_text,
  group_secret,
  parse_tab,
  plain_secret,
  save_date,
  second_factor_ready,
  security_event_words,
  tab_for_key,
} from "../../src/screens/settings/settings_rules";

describe("tabs", () => {
  it.each([
    [null, "account"],
    ["nonsense", "account"],
    ["security", "security"],
    ["app", "app"],
  ])("?tab=%s shows %s", (value, tab) => {
    expect(parse_tab(value)).toBe(tab);
  });

  it.each([
    ["account", "ArrowRight", "security"],
    ["app", "ArrowRight", "account"],
    ["account", "ArrowLeft", "app"],
    ["notifications", "Home", "account"],
    ["security", "End", "app"],
    ["security", "Enter", null],
  ] as const)("%s + %s -> %s", (from, key, to) => {
    expect(tab_for_key(from, key)).toBe(to);
  });
});

describe("two-step sign-in texts and checks", () => {
  it("the backup-codes file for A and B", () => {
    expect(backup_codes_text(["A", "B"])).toBe("Lomarin backup codes (each one works once)\n\nA\nB\n");
  });

  it.each([
    [0, "No backup codes left. Make new ones so you can still sign in if you lose your phone.", true],
    [1, "1 backup code left. Make new ones soon.", true],
    [2, "2 backup codes left. Make new ones soon.", true],
    [3, "3 backup codes left.", false],
  ])("%i codes left", (left, text, attention) => {
    expect(backup_codes_line(left)).toEqual({ text, attention });
  });

  it.each([
    ["123 456", true],
    ["123456", true],
    ["12345", false],
    ["1234567", false],
    ["12345a", false],
  ])("app code %s ready: %s", (entry, ready) => {
    expect(app_code_ready(entry)).toBe(ready);
  });

  it("a 5-character code cannot be sent, 6 can", () => {
    expect(second_factor_ready("  12345 ")).toBe(false);
    expect(second_factor_ready("ABCDE-")).toBe(true);
  });

  it("groups the key in fours and copies it without spaces", () => {
    expect(group_secret("JBSWY3DPEHPK3PXPAB")).toBe("JBSW Y3DP EHPK 3PXP AB");
    expect(plain_secret("JBSW Y3DP EHPK")).toBe("JBSWY3DPEHPK");
  });

  it("words security events, unknown kinds generically", () => {
    expect(security_event_words("auth.2fa_enabled")).toBe("Two-step sign-in turned on");
    expect(security_event_words("auth.something_new")).toBe("Security event");
    expect(security_event_words("toString")).toBe("Security event");
  });

  it("names files with today's UTC date", () => {
    expect(save_date(new Date("2026-12-14T23:30:00-05:00"))).toBe("2026-12-15");
  });
});

describe("QR drawing", () => {
  it("draws every dark module once inside a box with a two-module quiet zone", () => {
    const uri = "otpauth://totp/Lomarin%3Aa%40b.example?secret=JBSWY3DPEHPK3PXP&issuer=Lomarin";
    const drawing = qr_path(uri);
    const reference = qrcode(0, "M");
    reference.addData(uri, "Byte");
    reference.make();
    const size = reference.getModuleCount();
    expect(drawing.size).toBe(size);
    expect(drawing.viewBox).toBe(`-2 -2 ${size + 4} ${size + 4}`);
    const squares = [...drawing.path.matchAll(/M(\d+) (\d+)h1v1h-1z/gu)].map((m) => [Number(m[1]), Number(m[2])]);
    let dark = 0;
    for (let r = 0; r < size; r += 1) for (let c = 0; c < size; c += 1) if (reference.isDark(r, c)) dark += 1;
    expect(squares.length).toBe(dark);
    for (const [col, row] of squares) expect(reference.isDark(row!, col!)).toBe(true);
  });
});

describe("data export", () => {
  function reader(fail: Set<string>) {
    const calls: string[] = [];
    const read = async (
      route: Route,
      options?: { params?: Record<string, string>; query?: Record<string, unknown> },
    ) => {
      const tag = `${route.id}${options?.params ? `:${options.params.id}` : ""}`;
      calls.push(tag + (options?.query ? ` ${JSON.stringify(options.query)}` : ""));
      if (fail.has(tag)) throw new CommandError({ code: "SERVICE_UNAVAILABLE", retryable: true });
      switch (route.id) {
        case "canary.aliases.list":
          return {
            aliases: [
              { id: "a1", address: "x@alias.example" },
              { id: "a2", address: "y@alias.example" },
            ],
            domain: "alias.example",
            limit: 10,
            receiving: true,
          };
        case "canary.aliases.events":
          return { events: [{ id: `e-${options?.params?.id}` }] };
        case "canary.messages.list":
          return { messages: [{ id: "m1" }] };
        case "canary.messages.get":
          return { id: "m1", text: "hello" };
        default:
          return { from: route.id };
      }
    };
    return { read: read as never, calls };
  }

  it("keeps the keys in order, reads the alert history with limit 200 and nests canary events and messages", async () => {
    const r = reader(new Set());
    const data = await read_export_data(r.read);
    expect(Object.keys(data)).toEqual(EXPORT_SOURCES.map(([key]) => key));
    expect(Object.keys(data)).toHaveLength(20);
    expect(r.calls).toContain('watch.events.list {"limit":200}');
    expect(data.canaryAddresses).toMatchObject({
      events: [
        { alias: "x@alias.example", events: [{ id: "e-a1" }] },
        { alias: "y@alias.example", events: [{ id: "e-a2" }] },
      ],
    });
    expect(data.canaryInbox).toEqual({ messages: [{ id: "m1", text: "hello" }] });
  });

  it("a failed source, or a failed part of one, holds the unavailable entry and the rest still export", async () => {
    const r = reader(new Set(["lock.active", "canary.aliases.events:a2"]));
    const data = await read_export_data(r.read);
    expect(data.lock).toEqual({ unavailable: "Could not be read. Try the export again." });
    expect(data.canaryAddresses).toEqual(UNAVAILABLE);
    expect(data.removals).toEqual({ from: "reborn.removals.list" });
  });

  it("writes two-space JSON with a final line feed", () => {
    const text = build_data_export({ lock: UNAVAILABLE }, new Date("2026-12-14T10:00:00.123Z"), "0.1.0");
    expect(text.endsWith("}\n")).toBe(true);
    expect(text.split("\n")[1]).toBe('  "format": "lomarin-export-1",');
    expect(JSON.parse(text)).toEqual({
      format: "lomarin-export-1",
      exportedAt: "2026-12-14T10:00:00.123Z",
      appVersion: "0.1.0",
      data: { lock: { unavailable: "Could not be read. Try the export again." } },
    });
  });
});
