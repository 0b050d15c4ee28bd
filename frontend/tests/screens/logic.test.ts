import { describe, expect, it } from "vitest";
import type { Action, GraphNode, GraphRecord, Scan } from "../../src/contract/records";
import type { ExposurePath, ScoreBreakdown } from "../../src/model/types";
import { build_graph_model, list_fixes } from "../../src/model";
import { cut_label, filter_items, to_canvas_items } from "../../src/screens/graph/canvas_items";
import { picture_text_readable } from "../../src/screens/graph/GraphCanvas";
import { layout_graph, topology_key } from "../../src/screens/graph/layout";
import { perform_model_job, type BreakingEntry } from "../../src/model/jobs";
import {
  BREAKING_FIX_LIMIT,
  distinct_paths,
  done_progress,
  path_key,
  simulate_selection,
} from "../../src/screens/fixes/logic";
import { overview_events, score_change, status_summary, timeline_days } from "../../src/screens/overview/summary";
import { services_summary } from "../../src/screens/overview/tiles";
import { generate_record } from "../model/fixtures";

const T = "2026-12-01T00:00:00Z";

function gnode(id: string, extra: Partial<GraphNode> = {}): GraphNode {
  return {
    id,
    kind: "account",
    label: id,
    sensitivity: 0,
    publicity: "public",
    groupId: null,
    verification: "verified",
    provider: null,
    url: null,
    firstSeenAt: T,
    lastSeenAt: T,
    ...extra,
  };
}

function breakdown(score: number, extra: Partial<ScoreBreakdown> = {}): ScoreBreakdown {
  return {
    modelVersion: "lm-1",
    lens: "persistent",
    score,
    raw: score / 100,
    groupTerm: 0,
    sensitiveTerm: 0,
    pairs: [],
    sensitive: [],
    paths: [],
    ...extra,
  };
}

function path(
  id: string,
  severity: ExposurePath["severity"],
  nodeIds: string[],
  edgeIds: string[],
  extra: Partial<ExposurePath> = {},
): ExposurePath {
  return { id, kind: "cross_group", nodeIds, edgeIds, strength: 0.5, severity, ...extra };
}

describe("status_summary", () => {
  it.each([
    [60, "Highly linkable", "exposed"],
    [59, "Moderately linkable", "attention"],
    [30, "Moderately linkable", "attention"],
    [29, "Well separated", "protected"],
  ])("score %i reads %s", (score, headline, tone) => {
    const summary = status_summary(breakdown(score), { nodes: [], groups: [] });
    expect(summary).toEqual({ headline, tone, detail: "No public signals currently connect your identities." });
  });

  it("counts the top pair's paths in that order, names unknown groups, and joins sensitive kinds once", () => {
    const groups = [{ id: "g1", name: "Work", kind: "work" as const }];
    const nodes = [gnode("e", { kind: "email" }), gnode("r", { kind: "real_name" }), gnode("e2", { kind: "email" })];
    const summary = status_summary(
      breakdown(70, {
        pairs: [
          { a: "g1", b: "g9", value: 0.9 },
          { a: "g1", b: "g2", value: 0.1 },
        ],
        paths: [
          path("p1", "high", [], [], { groupPair: ["g1", "g9"] }),
          path("p2", "high", [], [], { groupPair: ["g1", "g9"] }),
          path("p3", "high", [], [], { groupPair: ["g9", "g1"] }),
          path("p4", "high", [], [], { kind: "sensitive_reach" }),
        ],
        sensitive: [
          { nodeId: "e", sensitivity: 0.8, reach: 0.5 },
          { nodeId: "r", sensitivity: 0.8, reach: 0 },
          { nodeId: "e2", sensitivity: 0.8, reach: 0.3 },
          { nodeId: "x", sensitivity: 0.8, reach: 0.3 },
        ],
      }),
      { nodes, groups },
    );
    expect(summary.detail).toBe(
      "2 exposure paths connect your Work and another identities. Your email can be reached from public profiles.",
    );
  });
});

describe("overview_events and the timeline", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const day = 86_400_000;
  const at = (ms: number) => new Date(ms).toISOString();
  const scan = (extra: Partial<Scan>): Scan => ({
    id: "s1",
    status: "completed",
    trigger: "manual",
    startedAt: null,
    finishedAt: at(now - day),
    score: 42,
    errorCode: null,
    ...extra,
  });
  const action = (extra: Partial<Action>): Action => ({
    id: "a1",
    fixId: "f",
    kind: "k",
    title: "Fix it",
    status: "completed",
    estimatedDelta: 7,
    createdAt: at(now - 2 * day),
    updatedAt: at(now - 2 * day),
    ...extra,
  });

  it("keeps the last two weeks, newest first, comparing times as instants", () => {
    const nodes = [
      gnode("n1", { verification: "discovered", label: "old", firstSeenAt: at(now - 15 * day) }),
      gnode("n2", { verification: "discovered", label: "new", firstSeenAt: "2026-12-15T13:30:00+02:00" }),
      gnode("n3", { verification: "verified", firstSeenAt: at(now) }),
    ];
    const events = overview_events({ nodes }, scan({}), [action({}), action({ id: "a2", status: "in_progress" })], now);
    expect(events.map((event) => [event.id, event.title, event.tone, event.meta])).toEqual([
      ["node-n2", "Found: new", "exposed", undefined],
      ["scan-s1", "Scan completed", "protected", "Linkability 42"],
      ["action-a1", "Fix completed: Fix it", "verified", "\u22127"],
    ]);
  });

  it.each([
    [scan({ finishedAt: at(now - 15 * day) }), []],
    [scan({ score: null }), [["Scan completed", undefined]]],
    [scan({ status: "failed" }), [["Scan could not finish", undefined]]],
    [scan({ status: "running", finishedAt: null }), []],
  ])("the latest scan %#", (latest, expected) => {
    expect(overview_events({ nodes: [] }, latest, [], now).map((event) => [event.title, event.meta])).toEqual(expected);
  });

  it("groups events across midnight into Yesterday and Today, by the local calendar", () => {
    const local_now = new Date(2026, 11, 15, 9, 0).getTime();
    const events = [
      { id: "a", at: new Date(2026, 11, 14, 23, 59).toISOString(), title: "late" },
      { id: "b", at: new Date(2026, 11, 15, 0, 1).toISOString(), title: "early" },
      { id: "c", at: new Date(2026, 11, 8, 10, 0).toISOString(), title: "week" },
    ];
    const days = timeline_days(events, local_now);
    expect(days.map((d) => [d.heading, d.events.map((e) => e.id)])).toEqual([
      ["Today", ["b"]],
      ["Yesterday", ["a"]],
      ["Tue, Dec 8", ["c"]],
    ]);
  });
});

describe("score_change", () => {
  it.each([
    [42.4, 41.6, "0", "flat"],
    [50, 38, "\u221212", "down"],
    [20, 21.5, "+2", "up"],
  ])("%s to %s", (before, after, text, direction) => {
    expect(score_change(before, after)).toEqual({ text, direction });
  });
});

describe("canvas items", () => {
  const record = {
    nodes: [
      gnode("a"),
      gnode("b", { verification: "discovered" }),
      gnode("c", { verification: "dismissed" }),
      gnode("d", { verification: "confirmed_by_user" }),
    ],
    edges: [
      { id: "ab", from: "a", to: "b", relation: "same_email" as const, confidence: 1, firstSeenAt: T },
      { id: "ac", from: "a", to: "c", relation: "same_email" as const, confidence: 1, firstSeenAt: T },
      { id: "ad", from: "a", to: "d", relation: "same_email" as const, confidence: 1, firstSeenAt: T },
    ],
  };

  it("tones by the most severe path, dashes possible matches, drops dismissed items", () => {
    const items = to_canvas_items(
      record,
      [
        path("p1", "low", ["a", "d"], ["ad"]),
        path("p2", "medium", ["a", "b"], ["ab"]),
        path("p3", "critical", ["d"], []),
      ],
      new Set(["ad"]),
    );
    expect(items.nodes.map((n) => [n.id, n.tone, n.dashed])).toEqual([
      ["a", "attention", false],
      ["b", "attention", true],
      ["d", "exposed", false],
    ]);
    expect(items.edges.map((e) => [e.id, e.tone, e.dashed, e.broken])).toEqual([
      ["ab", "attention", true, false],
      ["ad", "neutral", false, true],
    ]);
  });

  it("filters to confirmed items or items on a path, with their edges", () => {
    const items = to_canvas_items(record, []);
    const paths = [path("p", "high", ["a", "b"], ["ab"])];
    expect(filter_items(items, record, paths, "verified").nodes.map((n) => n.id)).toEqual(["a", "d"]);
    expect(filter_items(items, record, paths, "verified").edges.map((e) => e.id)).toEqual(["ad"]);
    expect(filter_items(items, record, paths, "exposure").edges.map((e) => e.id)).toEqual(["ab"]);
  });

  it.each([
    ["x".repeat(30), `${"x".repeat(21)}…`],
    ["y".repeat(22), "y".repeat(22)],
    ["short", "short"],
  ])("cuts %s", (label, shown) => {
    expect(cut_label(label)).toBe(shown);
  });
});

describe("layout_graph", () => {
  it("gives the same view box and positions for the same graph, whatever the input order", () => {
    const record = generate_record(40, 3);
    const nodes = record.nodes.map((n) => n.id);
    const links = record.edges.map((e) => [e.from, e.to] as const);
    const first = layout_graph({ nodes, links });
    const second = layout_graph({ nodes: [...nodes].reverse(), links: [...links].reverse() });
    expect(second.viewBox).toBe(first.viewBox);
    expect(second.positions).toEqual(first.positions);
    expect(first.viewBox).toMatch(/^-?\d+\.\d -?\d+\.\d \d+\.\d \d+\.\d$/u);
  });

  it("draws nothing in a -60 -60 120 120 box, and leaves self-loops out of the forces", () => {
    expect(layout_graph({ nodes: [], links: [] }).viewBox).toBe("-60.0 -60.0 120.0 120.0");
    const plain = layout_graph({ nodes: ["a", "b"], links: [["a", "b"]] });
    const looped = layout_graph({
      nodes: ["a", "b"],
      links: [
        ["a", "b"],
        ["a", "a"],
      ],
    });
    expect(looped.positions).toEqual(plain.positions);
  });

  it("keeps the nodes of a 1,000-node drawing apart", () => {
    const record = generate_record(1000, 5242, 4);
    const result = layout_graph({
      nodes: record.nodes.map((n) => n.id),
      links: record.edges.map((e) => [e.from, e.to]),
    });
    const points = Object.values(result.positions);
    expect(points).toHaveLength(1000);
    let closest = Infinity;
    for (let i = 0; i < points.length; i++) {
      for (let j = i + 1; j < points.length; j++) {
        closest = Math.min(closest, Math.hypot(points[i]!.x - points[j]!.x, points[i]!.y - points[j]!.y));
      }
    }
    // The collision force keeps centres 60 apart; a drawing stopped while still hot leaves some far closer.
    expect(closest).toBeGreaterThan(40);
  });

  it.each([
    // view box, picture height, labels readable: a 10-unit label must come out at 4 pixels or more
    ["-60.0 -60.0 120.0 120.0", 260, true],
    ["-300.0 -300.0 600.0 650.0", 260, true],
    ["-300.0 -300.0 600.0 650.0", 320, true],
    ["-600.0 -600.0 1300.0 1300.0", 600, true],
    ["-600.0 -600.0 1300.0 1300.0", 320, false],
    ["-1200.0 -1200.0 2400.0 2400.0", 260, false],
    ["garbled", 260, true],
  ] as const)("a picture of view box %s at %i pixels high shows its texts: %s", (box, height, readable) => {
    expect(picture_text_readable(box, height)).toBe(readable);
  });

  it("changes its topology key only with the ids or the pairs", () => {
    const base = topology_key({ nodes: ["a", "b"], links: [["a", "b"]] });
    expect(topology_key({ nodes: ["b", "a"], links: [["a", "b"]] })).toBe(base);
    expect(topology_key({ nodes: ["a", "b"], links: [["b", "a"]] })).not.toBe(base);
  });
});

describe("fixes", () => {
  const record: GraphRecord = { ...generate_record(30, 11), lastScan: null };
  const model = build_graph_model(record, "persistent");

  it("lists for each path the top fixes that break it, in rank order", () => {
    const entries = perform_model_job({
      kind: "breaking",
      record,
      lens: "persistent",
      fixes: model.fixes.slice(0, BREAKING_FIX_LIMIT),
    }) as BreakingEntry[];
    expect(entries.length).toBeGreaterThan(0);
    for (const { fixes } of entries) {
      expect(fixes.length).toBeGreaterThan(0);
      const ranks = fixes.map((fix) => model.fixes.findIndex((f) => f.id === fix.id));
      expect(ranks).toEqual([...ranks].sort((a, b) => a - b));
      expect(Math.max(...ranks)).toBeLessThan(25);
    }
  });

  it("ignores selected ids that no longer rank, and counts a path broken by two fixes once", () => {
    expect(simulate_selection(model, new Set(["gone"])).after.score).toBe(model.breakdown.score);
    const [a, b] = model.fixes;
    if (!a || !b) return;
    // The same fix twice breaks the same paths: they count once.
    const twice = simulate_selection(model, new Set([a.id]));
    expect(distinct_paths([...twice.brokenPaths, ...twice.brokenPaths])).toBe(
      new Set(twice.brokenPaths.map(path_key)).size,
    );
    expect(simulate_selection(model, new Set([a.id, b.id])).after.score).toBeLessThanOrEqual(model.breakdown.score);
  });

  it.each([
    ["no finished scan", null, "2026-12-01T10:00:00Z", "f1", "waiting"],
    [
      "a failed scan",
      { status: "failed", finishedAt: "2026-12-02T10:00:00Z" },
      "2026-12-01T10:00:00Z",
      "f9",
      "waiting",
    ],
    [
      "done after the scan",
      { status: "completed", finishedAt: "2026-12-01T10:00:00Z" },
      "2026-12-01T11:00:00Z",
      "f9",
      "waiting",
    ],
    // As text "…T10:30:00+02:00" sorts after "…T09:00:00Z", but it is the earlier instant.
    [
      "offsets compared as times",
      { status: "completed", finishedAt: "2026-12-01T09:00:00Z" },
      "2026-12-01T10:30:00+02:00",
      "f9",
      "confirmed",
    ],
    [
      "still generated",
      { status: "completed", finishedAt: "2026-12-02T10:00:00Z" },
      "2026-12-01T10:00:00Z",
      "f1",
      "still_found",
    ],
    ["gone", { status: "completed", finishedAt: "2026-12-02T10:00:00Z" }, "2026-12-01T10:00:00Z", "f9", "confirmed"],
  ] as const)("done_progress: %s", (_, latest, updatedAt, fixId, expected) => {
    expect(done_progress({ fixId, updatedAt }, latest, new Set(["f1"]))).toBe(expected);
  });

  it("generates candidates from the live graph", () => {
    expect(list_fixes(model.identity).length).toBeGreaterThan(0);
  });
});

describe("services_summary", () => {
  it("counts open findings' distinct domains and security e-mails", () => {
    expect(
      services_summary([
        { status: "open", domain: "a.com", kind: "account" },
        { status: "open", domain: "a.com", kind: "security_alert" },
        { status: "done", domain: "b.com", kind: "security_alert" },
        { status: "open", domain: "c.com", kind: "newsletter" },
      ]),
    ).toEqual({ services: 2, security: 1 });
  });
});
