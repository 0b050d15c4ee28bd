import { describe, expect, it, vi } from "vitest";
import type { WatchEvent } from "../../src/contract/feature_records";
import {
  AlertWatermark,
  alert_channel,
  alert_notices,
  alerts_to_notify,
  later_time,
  plan_alerts,
  watermark_key,
} from "../../src/screens/watch/alerts";
import { notifications_allowed, show_notices, type NoticeDesk } from "../../src/screens/watch/notifier";

const ALL_ON = { watch: true, canary: true, mailSecurity: true };

let counter = 0;
function event(discoveredAt: string, fields: Partial<WatchEvent> = {}): WatchEvent {
  counter += 1;
  return {
    id: `00000000-0000-4000-8000-${String(counter).padStart(12, "0")}`,
    kind: "new_account",
    severity: "attention",
    title: `Event ${counter}`,
    detail: "",
    estimatedImpact: null,
    discoveredAt,
    read: false,
    ...fields,
  };
}

class MemoryStore {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

describe("alert_channel", () => {
  it.each([
    ["alias_exposure", "canary", "Lomarin Canary"],
    ["mail_security_alert", "mailSecurity", "Lomarin mail check"],
    ["new_account", "watch", "Lomarin Watch"],
    ["impersonation_signal", "watch", "Lomarin Watch"],
  ] as const)("%s goes through %s", (kind, key, title) => {
    expect(alert_channel(kind)).toEqual({ switch: key, title });
  });
});

describe("times are compared as times", () => {
  it.each([
    // As text "…00Z" sorts after "…00.500Z", although it is half a second earlier.
    ["2026-12-01T10:00:00Z", "2026-12-01T10:00:00.500Z", "2026-12-01T10:00:00.500Z"],
    ["2026-12-01T10:00:00.900Z", "2026-12-01T10:00:01Z", "2026-12-01T10:00:01Z"],
    // Different offsets: 09:30+00:00 is later than 10:00+01:00.
    ["2026-12-01T10:00:00+01:00", "2026-12-01T09:30:00+00:00", "2026-12-01T09:30:00+00:00"],
    [null, "2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"],
    ["not a time", "2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"],
  ])("later of %s and %s is %s", (a, b, later) => {
    expect(later_time(a, b)).toBe(later);
  });

  it("an event half a second after the watermark is new although its text sorts lower", () => {
    const fresh = event("2026-12-01T10:00:00.500Z");
    expect(alerts_to_notify([fresh], "2026-12-01T10:00:00Z", ALL_ON)).toEqual([fresh]);
    expect(alerts_to_notify([event("2026-12-01T10:00:00Z")], "2026-12-01T10:00:00.500Z", ALL_ON)).toEqual([]);
  });
});

describe("plan_alerts", () => {
  it("the first run records the newest time and notifies nothing", () => {
    const events = Array.from({ length: 10 }, (_, i) => event(`2026-12-01T10:0${i}:00Z`));
    expect(plan_alerts(events, null, ALL_ON)).toEqual({ store: "2026-12-01T10:09:00Z", candidates: [] });
  });

  it("an account whose first pass finds no events is alerted of its first event", () => {
    const first = plan_alerts([], null, ALL_ON);
    expect(first).toEqual({ store: "1970-01-01T00:00:00Z", candidates: [] });
    const fresh = event("2026-12-01T10:00:00Z");
    expect(plan_alerts([fresh], first.store, ALL_ON)).toEqual({ store: fresh.discoveredAt, candidates: [fresh] });
    // A later empty answer never moves a real watermark back.
    expect(plan_alerts([], fresh.discoveredAt, ALL_ON).store).toBeNull();
  });

  it("four new events give one summary, three give three notices, newest first", () => {
    const stored = "2026-12-01T09:00:00Z";
    const four = [1, 3, 2, 4].map((m) => event(`2026-12-01T10:0${m}:00Z`));
    const plan4 = plan_alerts(four, stored, ALL_ON);
    expect(alert_notices(plan4.candidates)).toEqual([
      { title: "Lomarin", body: "4 new alerts. Open Lomarin to see them." },
    ]);
    const three = four.slice(0, 3);
    const notices = alert_notices(plan_alerts(three, stored, ALL_ON).candidates);
    expect(notices.map((n) => n.body)).toEqual([three[1]!.title, three[2]!.title, three[0]!.title]);
    expect(notices.every((n) => n.title === "Lomarin Watch")).toBe(true);
  });

  it("skips read events and switched-off kinds, but the watermark still passes them", () => {
    const stored = "2026-12-01T09:00:00Z";
    const canary = event("2026-12-01T11:00:00Z", { kind: "alias_exposure" });
    const read = event("2026-12-01T10:30:00Z", { read: true });
    const mail = event("2026-12-01T10:00:00Z", { kind: "mail_security_alert" });
    const plan = plan_alerts([canary, read, mail], stored, { watch: true, canary: false, mailSecurity: true });
    expect(plan.store).toBe("2026-12-01T11:00:00Z");
    expect(plan.candidates).toEqual([mail]);
    expect(alert_notices(plan.candidates)).toEqual([{ title: "Lomarin mail check", body: mail.title }]);
  });

  it("never moves the watermark back and never notifies an event twice over repeated polls", () => {
    const store = new MemoryStore();
    const mark = new AlertWatermark(store, "https://api.example", "user-a");
    const notified: string[] = [];
    const poll = (events: WatchEvent[]) => {
      const plan = plan_alerts(events, mark.read(), ALL_ON);
      if (plan.store) mark.write(plan.store);
      notified.push(...plan.candidates.map((e) => e.id));
    };
    const old = event("2026-12-01T09:00:00Z");
    poll([old]);
    const first = event("2026-12-01T10:00:00Z");
    poll([first, old]);
    poll([first, old]);
    // An answer that lacks the newest event (a shorter page) leaves the watermark where it is.
    poll([old]);
    expect(mark.read()).toBe("2026-12-01T10:00:00Z");
    expect(notified).toEqual([first.id]);
  });
});

describe("AlertWatermark is kept per account and server", () => {
  it("someone else signing in on this PC starts with a first run of their own", () => {
    const store = new MemoryStore();
    const server = "https://api.example";
    const alice = new AlertWatermark(store, server, "alice");
    alice.write("2026-12-01T10:00:00Z");
    const bob = new AlertWatermark(store, server, "bob");
    expect(bob.read()).toBeNull();
    // Bob's first run only records his own watermark; Alice's is untouched.
    const bob_events = [event("2026-12-01T08:00:00Z"), event("2026-12-01T12:00:00Z")];
    const plan = plan_alerts(bob_events, bob.read(), ALL_ON);
    expect(plan.candidates).toEqual([]);
    bob.write(plan.store!);
    expect(alice.read()).toBe("2026-12-01T10:00:00Z");
    expect(new AlertWatermark(store, "https://other.example", "alice").read()).toBeNull();
    expect(watermark_key(server, "alice")).not.toBe(watermark_key(server, "bob"));
  });

  it("a broken stored value counts as none", () => {
    const store = new MemoryStore();
    store.setItem(watermark_key("s", "u"), "garbage");
    expect(new AlertWatermark(store, "s", "u").read()).toBeNull();
  });
});

describe("permission steps", () => {
  function desk(permission: NotificationPermission, plugin: boolean, answer: NotificationPermission): NoticeDesk {
    return {
      permission: () => permission,
      plugin_granted: vi.fn(async () => plugin),
      request: vi.fn(async () => answer),
      show: vi.fn(),
    };
  }

  it.each([
    ["granted", false, "denied", true, false],
    ["default", true, "denied", true, false],
    ["default", false, "granted", true, true],
    ["default", false, "denied", false, true],
    ["denied", false, "denied", false, true],
  ] as const)("permission %s, plugin %s, request %s -> %s", async (permission, plugin, answer, allowed, asked) => {
    const d = desk(permission, plugin, answer);
    expect(await notifications_allowed(d)).toBe(allowed);
    expect((d.request as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(asked);
  });

  it("a refused permission drops that poll's notices", async () => {
    const d = desk("default", false, "denied");
    expect(await show_notices(d, [{ title: "Lomarin Watch", body: "x" }], () => true)).toBe(false);
    expect(d.show).not.toHaveBeenCalled();
  });
});
