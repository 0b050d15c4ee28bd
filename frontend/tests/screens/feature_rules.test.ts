import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import type { Removal, WatchSettings } from "../../src/contract/feature_records";
import { CommandError } from "../../src/data/command";
import { take_press } from "../../src/data/press";
import { LOCK_STEPS, lock_progress } from "../../src/screens/lock/lock_plan";
import { candidate_badges, check_note, join_names, mirror_intro } from "../../src/screens/mirror/mirror_rules";
import { is_due, removal_moves, removal_sentence, removal_source } from "../../src/screens/reborn/reborn_rules";
import { create_relay_connection, type RelaySteps } from "../../src/screens/relay/relay_flow";
import { profile_summary, relay_error_text, relay_file_name, shown_server } from "../../src/screens/relay/relay_rules";
import { interval_choices, interval_word, monitoring_line, shown_interval } from "../../src/screens/watch/watch_rules";

describe("watch intervals", () => {
  it.each([
    [1, [1, 6, 24, 48, 168]],
    [24, [24, 48, 168]],
    [7, [24, 48, 168]],
    [200, [200]],
  ])("minimum %i offers %j", (min, offered) => {
    expect(interval_choices(min)).toEqual(offered);
  });

  it.each([
    [1, "Hourly"],
    [6, "Every 6 h"],
    [24, "Daily"],
    [48, "Every 48 h"],
    [168, "Weekly"],
    [200, "Every 200 h"],
  ])("%i reads %s", (hours, words) => {
    expect(interval_word(hours)).toBe(words);
  });

  it("a stored 6 under a minimum of 24 shows Daily", () => {
    expect(interval_word(shown_interval({ intervalHours: 6, minIntervalHours: 24 }))).toBe("Daily");
  });

  const base: WatchSettings = {
    enabled: true,
    intervalHours: 24,
    minIntervalHours: 1,
    nextRunAt: "2026-12-02T00:00:00Z",
    lastRunAt: "2026-12-01T00:00:00Z",
    boosted: false,
  };
  const rel = (t: string) => `<${t.slice(0, 10)}>`;
  it.each([
    [base, "Next scan <2026-12-02>. Last scheduled scan <2026-12-01>. Scheduled scans run at most every hour."],
    [
      { ...base, enabled: false, lastRunAt: null, minIntervalHours: 6 },
      "Monitoring is off. Turn it on to be told when something new about you becomes public. Scheduled scans run at most every 6 hours.",
    ],
    [
      { ...base, nextRunAt: null },
      "Monitoring is off. Turn it on to be told when something new about you becomes public. Last scheduled scan <2026-12-01>. Scheduled scans run at most every hour.",
    ],
  ])("monitoring line %#", (settings, line) => {
    expect(monitoring_line(settings, rel)).toBe(line);
  });
});

describe("reborn", () => {
  const removal: Removal = {
    id: "00000000-0000-4000-8000-000000000001",
    broker: { id: "b", name: "PeopleFinder", domain: "pf.example", optOutUrl: "https://pf.example/optout" },
    label: "Old address",
    status: "confirmed_removed",
    submittedAt: "2026-11-01T00:00:00Z",
    removedAt: "2026-11-10T00:00:00Z",
    lastCheckedAt: null,
    nextCheckAt: "2026-12-01T00:00:00Z",
    recurrenceCount: 0,
    createdAt: "2026-10-30T00:00:00Z",
  };
  const words = { relative: (t: string) => `rel(${t.slice(0, 10)})`, date: (t: string) => `date(${t.slice(0, 10)})` };

  it("a removal whose next check passed is due and offers It’s gone even while removed", () => {
    const now = Date.parse("2026-12-05T00:00:00Z");
    expect(is_due(removal, now)).toBe(true);
    expect(removal_moves("confirmed_removed", true)).toEqual(["gone", "back"]);
    expect(removal_moves("confirmed_removed", false)).toEqual(["back"]);
    expect(is_due({ nextCheckAt: null }, now)).toBe(false);
    expect(is_due({ nextCheckAt: "2026-12-06T00:00:00Z" }, now)).toBe(false);
  });

  it.each([
    ["queued", false, ["submit"]],
    ["submitted", false, ["gone", "back", "refused"]],
    ["reappeared", false, ["submit"]],
    ["failed", false, ["submit"]],
  ] as const)("%s offers %j", (status, due, moves) => {
    expect(removal_moves(status, due)).toEqual(moves);
  });

  it("status sentences fall back to the creation time and to soon/later", () => {
    expect(removal_sentence({ ...removal, status: "submitted", submittedAt: null, nextCheckAt: null }, words)).toBe(
      "Submitted date(2026-10-30). Check soon whether it is gone.",
    );
    expect(removal_sentence(removal, words)).toBe(
      "Removed date(2026-11-10). Lomarin reminds you to check again rel(2026-12-01), because brokers often relist people.",
    );
    expect(removal_sentence({ ...removal, removedAt: null, nextCheckAt: null }, words)).toContain(
      "Removed date(2026-10-30). Lomarin reminds you to check again later,",
    );
  });

  it.each([
    [null, 0, "Other site"],
    [removal.broker, 1, "PeopleFinder, came back 1 time"],
    [removal.broker, 3, "PeopleFinder, came back 3 times"],
  ])("source line %#", (broker, count, line) => {
    expect(removal_source({ broker, recurrenceCount: count })).toBe(line);
  });
});

describe("mirror", () => {
  it.each([
    [[], ""],
    [["GitHub"], "GitHub"],
    [["GitHub", "Reddit"], "GitHub and Reddit"],
    [["GitHub", "GitLab", "Reddit"], "GitHub, GitLab and Reddit"],
  ])("joins %j as %s", (names, joined) => {
    expect(join_names(names)).toBe(joined);
  });

  it("the check note says what was found, in its tone", () => {
    expect(check_note({ checked: 12, found: 0 }, ["GitHub", "Reddit"])).toEqual({
      text: "Checked 12 look-alike usernames. Nothing imitates you on GitHub and Reddit right now.",
      tone: "verified",
    });
    expect(check_note({ checked: 12, found: 0 }, []).text).toBe(
      "Checked 12 look-alike usernames. Nothing imitates you right now.",
    );
    expect(check_note({ checked: 5, found: 2 }, ["GitHub"])).toEqual({
      text: "Checked 5 look-alike usernames. 2 need a look.",
      tone: "attention",
    });
  });

  it("badges follow the status before the label", () => {
    expect(candidate_badges({ status: "reported", label: "high_similarity" }).map((b) => b.label)).toEqual([
      "Reported",
      "Very similar",
    ]);
    expect(candidate_badges({ status: "dismissed", label: "possible_impersonation" }).map((b) => b.label)).toEqual([
      "Dismissed",
    ]);
  });

  it("names the browser-only platforms", () => {
    expect(mirror_intro(["GitHub"], ["Instagram", "TikTok"])).toMatch(
      /handles, on GitHub\. Instagram and TikTok can only be read in your own browser, so Mirror can’t check them\.$/u,
    );
  });
});

describe("lock", () => {
  it("has the eight steps in order and counts handled ones", () => {
    expect(LOCK_STEPS.map((s) => s.key)).toEqual([
      "review_exposure",
      "account_security",
      "active_sessions",
      "recovery_settings",
      "public_links",
      "removal_requests",
      "enhanced_monitoring",
      "relay_status",
    ]);
    const steps = LOCK_STEPS.map((s, i) => ({
      key: s.key,
      status: (i < 2 ? "done" : i === 2 ? "skipped" : "pending") as "done" | "skipped" | "pending",
      completedAt: null,
    }));
    expect(lock_progress({ steps })).toMatchObject({ handled: 3, total: 8, heading: "3 of 8 steps handled" });
  });
});

describe("relay", () => {
  it.each([
    ["My Laptop!", "lomarin-my-laptop.conf"],
    ["!!!", "lomarin-relay.conf"],
    ["This PC", "lomarin-this-pc.conf"],
    ["--Büro  PC 2--", "lomarin-b-ro-pc-2.conf"],
  ])("%s suggests %s", (name, file) => {
    expect(relay_file_name(name)).toBe(file);
  });

  it("summarises a profile", () => {
    expect(profile_summary({ tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: true })).toBe(
      "All traffic, malware-blocking DNS, IPv6 blocked, kill switch on.",
    );
    expect(profile_summary({ tunnel: "split", dns: "plain", ipv6: "allow", killSwitch: false })).toBe(
      "Internet traffic only, fast DNS, IPv6 allowed, no kill switch.",
    );
  });

  it("shows the first online server, else the first", () => {
    const s = (id: string, online: boolean) => ({
      id,
      region: "",
      countryCode: "",
      city: "",
      online,
      load: "low" as const,
    });
    expect(shown_server([s("a", false), s("b", true)])?.id).toBe("b");
    expect(shown_server([s("a", false)])?.id).toBe("a");
    expect(shown_server([])).toBeNull();
  });

  it.each([
    ["SERVICE_UNAVAILABLE", "The relay server is not online right now. Try again in a few minutes."],
    ["LIMIT_REACHED", "You have five connections already. Remove one you no longer use."],
    ["SAVE_FAILED", "Lomarin couldn’t save the file there. Choose another folder."],
  ])("%s reads its own text", (code, text) => {
    expect(relay_error_text(new CommandError({ code, retryable: false }))).toBe(text);
  });

  function steps(overrides: Partial<RelaySteps> = {}): RelaySteps & { calls: string[] } {
    const calls: string[] = [];
    return {
      calls,
      choose_path: vi.fn(async (name: string) => {
        calls.push(`dialog ${name}`);
        return "/home/u/lomarin-this-pc.conf";
      }),
      prepare_key: vi.fn(async () => {
        calls.push("key");
        return { requestId: "r1", publicKey: "PUB" };
      }),
      create_peer: vi.fn(async (body) => {
        calls.push(`create ${body.label} ${body.clientPublicKey} ${body.profile}`);
        return {
          peer: {
            id: "p1",
            serverId: body.serverId,
            label: body.label,
            ipv4: "10.0.0.2",
            profile: body.profile,
            createdAt: "",
          },
          config: {
            address: "10.0.0.2/32",
            dns: [],
            peer: { publicKey: "S", endpoint: "e:51820", allowedIps: [], persistentKeepalive: 25 },
            killSwitch: true,
          },
        };
      }),
      write_config: vi.fn(async (id: string, _c: unknown, path: string) => {
        calls.push(`write ${id} ${path}`);
      }),
      revoke_peer: vi.fn(async (id: string) => {
        calls.push(`revoke ${id}`);
      }),
      ...overrides,
    };
  }
  const input = { serverId: "srv", label: "This PC", profile: "standard" as const };

  it("runs dialog, key, create and write in order", async () => {
    const s = steps();
    expect(await create_relay_connection(take_press(new QueryClient()), s, input)).toEqual({
      kind: "saved",
      path: "/home/u/lomarin-this-pc.conf",
      peerId: "p1",
    });
    expect(s.calls).toEqual([
      "dialog lomarin-this-pc.conf",
      "key",
      "create This PC PUB standard",
      "write r1 /home/u/lomarin-this-pc.conf",
    ]);
  });

  it("a cancelled dialog ends without a key or a connection", async () => {
    const s = steps({ choose_path: async () => null });
    expect(await create_relay_connection(take_press(new QueryClient()), s, input)).toEqual({ kind: "cancelled" });
    expect(s.prepare_key).not.toHaveBeenCalled();
  });

  it("a failed write revokes the new connection and reports the write error, even when revoking fails", async () => {
    const write_error = new CommandError({ code: "SAVE_FAILED", retryable: false });
    const s = steps({
      write_config: async () => {
        throw write_error;
      },
      revoke_peer: vi.fn(async () => {
        throw new CommandError({ code: "NETWORK_UNAVAILABLE", retryable: true });
      }),
    });
    await expect(create_relay_connection(take_press(new QueryClient()), s, input)).rejects.toBe(write_error);
    expect(s.revoke_peer).toHaveBeenCalledWith("p1");
  });

  it("a failed creation writes nothing and revokes nothing", async () => {
    const s = steps({
      create_peer: async () => {
        throw new CommandError({ code: "LIMIT_REACHED", retryable: false });
      },
    });
    await expect(create_relay_connection(take_press(new QueryClient()), s, input)).rejects.toMatchObject({
      code: "LIMIT_REACHED",
    });
    expect(s.write_config).not.toHaveBeenCalled();
    expect(s.revoke_peer).not.toHaveBeenCalled();
  });
});
