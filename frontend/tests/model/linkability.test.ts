import { describe, expect, it } from "vitest";
import { forceLink, forceManyBody, forceSimulation, type SimulationNodeDatum } from "d3-force";
import {
  apply_what_if,
  build_graph_model,
  describe_path,
  find_exposure_paths,
  layout_links,
  list_fixes,
  noisy_or_top3,
  rank_fixes,
  score_linkability,
  search_exhausted,
  severity_band,
  simulate_actions,
  to_identity_graph,
  type Fix,
  type IdentityGraph,
  type LensName,
} from "../../src/model";
import { edge, generate_record, graph, node, rng, shuffled } from "./fixtures";

// Two groups "g1" < "g2"; node ids sort in the order they are named here.
const twoGroups = (relation: "same_email" | "links_to" = "same_email", confidence = 1) =>
  graph(
    [node("a", { group: "g1" }), node("b", { group: "g2" })],
    [edge("e1", "a", "b", relation, confidence)],
    ["g1", "g2"],
  );

/** Ranks the fixes and checks each against a full simulation of it alone, without the order. */
function expect_ranking_as_simulated(identity: IdentityGraph, fixes: readonly Fix[], lens: LensName) {
  const edgesById = new Map(identity.edges.map((e) => [e.id, e.confidence]));
  const expected = fixes
    .map((fix) => {
      const sim = simulate_actions(identity, fix.actions, lens);
      const gain = sim.before.raw - sim.after.raw;
      const effort = { easy: 1, moderate: 0.85, involved: 0.7 }[fix.effort];
      const maxConfidence = Math.max(0, ...sim.changedEdgeIds.map((id) => edgesById.get(id)!));
      return {
        id: fix.id,
        delta: sim.delta,
        rank: gain * effort,
        pathsBroken: sim.brokenPaths.length,
        maxConfidence,
      };
    })
    .filter((r) => r.rank > 0 || r.pathsBroken > 0);
  const ranked = rank_fixes(identity, fixes, { lens }).map((r) => ({
    id: r.id,
    delta: r.delta,
    rank: r.rank,
    pathsBroken: r.pathsBroken,
    maxConfidence: r.maxConfidence,
  }));
  expect(ranked.length).toBeGreaterThan(5);
  expect(new Set(ranked.map((r) => r.id))).toEqual(new Set(expected.map((r) => r.id)));
  const byId = new Map(expected.map((r) => [r.id, r]));
  for (const r of ranked) expect(r).toEqual(byId.get(r.id));
}

describe("small rules", () => {
  it.each([
    [1, "critical"],
    [0.7, "critical"],
    [0.6999, "high"],
    [0.45, "high"],
    [0.25, "medium"],
    [0.2499, "low"],
    [0, "low"],
  ])("severity_band(%s) = %s", (strength, band) => {
    expect(severity_band(strength)).toBe(band);
  });

  it.each([
    [[], 0],
    [[0.5], 0.5],
    [[0.5, 0.5], 0.75],
    [[0.1, 0.9, 0.5, 0.5], 1 - 0.1 * 0.5 * 0.5],
    [[1, 0.3], 1],
  ])("noisy_or_top3(%j) = %s", (values, expected) => {
    expect(noisy_or_top3(values)).toBeCloseTo(expected, 12);
  });
});

describe("exposure paths and score", () => {
  it("a direct same_email link between two public grouped nodes gives one critical path and score 55", () => {
    const g = twoGroups();
    const s = score_linkability(g);
    expect(s.paths).toHaveLength(1);
    expect(s.paths[0]).toMatchObject({
      id: "cross_group:e1",
      kind: "cross_group",
      nodeIds: ["a", "b"],
      edgeIds: ["e1"],
      strength: 1,
      severity: "critical",
      groupPair: ["g1", "g2"],
    });
    expect(s.pairs).toEqual([{ a: "g1", b: "g2", value: 1 }]);
    expect(s).toMatchObject({ groupTerm: 1, sensitiveTerm: 0, score: 55, modelVersion: "lm-1", lens: "persistent" });
  });

  it("the path is found from the node of the smaller group whatever the node ids", () => {
    const g = graph([node("a", { group: "g2" }), node("b", { group: "g1" })], [edge("e1", "a", "b")], ["g1", "g2"]);
    const [path] = find_exposure_paths(g);
    expect(path?.nodeIds).toEqual(["b", "a"]);
    expect(path?.groupPair).toEqual(["g1", "g2"]);
  });

  it("two links_to hops through an ungrouped public node give 0.9", () => {
    const g = graph(
      [node("a", { group: "g1" }), node("m"), node("b", { group: "g2" })],
      [edge("e1", "a", "m", "links_to"), edge("e2", "m", "b", "links_to")],
      ["g1", "g2"],
    );
    const paths = find_exposure_paths(g);
    expect(paths.map((p) => [p.id, p.nodeIds])).toEqual([["cross_group:e1.e2", ["a", "m", "b"]]]);
    expect(paths[0]!.strength).toBeCloseTo(0.9, 12);
  });

  const chain = (edges: number) => {
    const ids = ["a", ...Array.from({ length: edges - 1 }, (_, i) => `m${i}`), "z"];
    return graph(
      ids.map((id, i) => node(id, { group: i === 0 ? "g1" : i === ids.length - 1 ? "g2" : null })),
      ids.slice(1).map((id, i) => edge(`e${i}`, ids[i]!, id, "same_username", 1)),
      ["g1", "g2"],
    );
  };

  it.each([
    ["persistent", 5, 0.59049 * 0.6561],
    ["persistent", 6, null],
    ["aggregator", 4, 0.9 ** 4 * 0.9 ** 3],
    ["aggregator", 5, null],
    ["casual", 2, 0.9 * 0.9 * 0.9],
    ["casual", 3, null],
  ] as const)("under %s a chain of %i edges of weight 0.9 gives %s", (lens, edges, expected) => {
    const paths = find_exposure_paths(chain(edges), lens);
    if (expected === null) expect(paths).toEqual([]);
    else {
      expect(paths).toHaveLength(1);
      expect(paths[0]!.strength).toBeCloseTo(expected, 12);
    }
  });

  it.each([
    [0.149, 0],
    [0.15, 1],
  ])("a path of strength %s is kept %i times", (confidence, count) => {
    expect(find_exposure_paths(twoGroups("same_email", confidence))).toHaveLength(count);
  });

  it.each([
    ["confidence 0.79", twoGroups("same_email", 0.79), 0],
    ["confidence 0.8", twoGroups("same_email", 0.8), 1],
    ["a relation casual does not see", twoGroups("links_to", 1), 1],
    [
      "a semi-public end",
      graph(
        [node("a", { group: "g1" }), node("b", { group: "g2", publicity: "semi_public" })],
        [edge("e1", "a", "b")],
        ["g1", "g2"],
      ),
      0,
    ],
  ])("under casual, %s", (_name, g, count) => {
    expect(find_exposure_paths(g, "casual")).toHaveLength(count);
  });

  it("a private end has weight 0 under every lens; a semi-public one counts half under persistent", () => {
    const withPublicity = (publicity: "private" | "semi_public") =>
      graph([node("a", { group: "g1" }), node("b", { group: "g2", publicity })], [edge("e1", "a", "b")], ["g1", "g2"]);
    for (const lens of ["casual", "persistent", "aggregator"] as const)
      expect(find_exposure_paths(withPublicity("private"), lens)).toEqual([]);
    expect(find_exposure_paths(withPublicity("semi_public"))[0]!.strength).toBe(0.5);
  });

  it("linking_ok removes the pair from the score and its paths from the list, in either order", () => {
    for (const pair of [
      ["g1", "g2"],
      ["g2", "g1"],
    ] as [string, string][]) {
      const g = { ...twoGroups(), separations: graph([], [], [], [pair]).separations };
      const s = score_linkability(g);
      expect(s.paths).toEqual([]);
      expect(s.pairs).toEqual([]);
      expect(s.score).toBe(0);
    }
    // A keep_separate rule changes nothing.
    const kept = { ...twoGroups(), separations: [{ a: "g1", b: "g2", intent: "keep_separate" as const }] };
    expect(score_linkability(kept).score).toBe(55);
  });

  it("a public sensitive node yields a zero-length path of strength 1", () => {
    const g = graph([node("s", { sensitivity: 0.6 })], []);
    const s = score_linkability(g);
    expect(s.paths).toEqual([
      {
        id: "sensitive_reach:node:s",
        kind: "sensitive_reach",
        nodeIds: ["s"],
        edgeIds: [],
        strength: 1,
        severity: "critical",
        sensitiveNodeId: "s",
      },
    ]);
    expect(s.sensitive).toEqual([{ nodeId: "s", sensitivity: 0.6, reach: 1 }]);
    expect(s.sensitiveTerm).toBeCloseTo(0.6, 12);
    expect(s.score).toBe(27);
  });

  it("a sensitive path runs from the public node to the sensitive one, ids reversed", () => {
    const g = graph(
      [node("p"), node("m", { publicity: "semi_public" }), node("s", { sensitivity: 0.9, publicity: "semi_public" })],
      [edge("e1", "p", "m", "links_to"), edge("e2", "m", "s", "links_to")],
    );
    const paths = find_exposure_paths(g);
    expect(paths.map((p) => [p.id, p.nodeIds, p.sensitiveNodeId])).toEqual([
      ["sensitive_reach:e1.e2", ["p", "m", "s"], "s"],
    ]);
    expect(paths[0]!.strength).toBeCloseTo(0.5 * 0.5 * 0.9, 12);
  });

  it.each([
    [["g1", "g2", "g3"], 0.3],
    [["g1", "g2"], 0.9],
  ])("with groups %j and one pair value 0.9 the group term is %s", (groups, expected) => {
    const g = graph(
      [node("a", { group: "g1" }), node("b", { group: "g2" })],
      [edge("e1", "a", "b", "same_username", 1)],
      groups,
    );
    expect(score_linkability(g).groupTerm).toBeCloseTo(expected, 12);
  });

  it("a walk stops at every grouped node, its own group's included", () => {
    const g = graph(
      [node("a1", { group: "g1" }), node("a2", { group: "g1" }), node("b", { group: "g2" })],
      [edge("e1", "a1", "a2", "links_to"), edge("e2", "a2", "b", "links_to")],
      ["g1", "g2"],
    );
    expect(find_exposure_paths(g).map((p) => p.id)).toEqual(["cross_group:e2"]);
  });

  it("dismissed nodes and their edges take no part", () => {
    const g = graph(
      [node("a", { group: "g1" }), node("m", { verification: "dismissed" }), node("b", { group: "g2" })],
      [edge("e1", "a", "m", "links_to"), edge("e2", "m", "b", "links_to")],
      ["g1", "g2"],
    );
    expect(find_exposure_paths(g)).toEqual([]);
    expect(list_fixes(g).map((f) => f.id)).toEqual(["remove_profile:a", "remove_profile:b"]);
  });

  it("60 equally strong paths between one pair keep the 50 with the smallest ids", () => {
    const middles = Array.from({ length: 60 }, (_, i) => `m${String(59 - i).padStart(2, "0")}`);
    const g = graph(
      [node("a", { group: "g1" }), node("b", { group: "g2" }), ...middles.map((id) => node(id))],
      middles.flatMap((id) => [edge(`x${id}`, "a", id, "links_to"), edge(`y${id}`, id, "b", "links_to")]),
      ["g1", "g2"],
    );
    const ids = find_exposure_paths(g).map((p) => p.id);
    const expected = middles
      .map((id) => `cross_group:x${id}.y${id}`)
      .sort()
      .slice(0, 50);
    expect(ids).toEqual(expected);
  });

  it("an empty graph scores 0 with nothing listed", () => {
    const model = build_graph_model({ nodes: [], edges: [], groups: [], separations: [], lastScan: null }, "casual");
    expect(model.breakdown).toMatchObject({ score: 0, raw: 0, pairs: [], sensitive: [], paths: [] });
    expect(model.fixes).toEqual([]);
  });
});

describe("visit budget", () => {
  // A clique of public ungrouped nodes reached from two grouped nodes: the
  // number of walks grows far beyond the budget.
  function dense(extra: IdentityGraph["nodes"] = [], extraEdges: IdentityGraph["edges"] = []): IdentityGraph {
    const clique = Array.from({ length: 40 }, (_, i) => `c${String(i).padStart(2, "0")}`);
    const edges = [] as IdentityGraph["edges"][number][];
    for (let i = 0; i < clique.length; i++) {
      edges.push(edge(`ea${i}`, "a0", clique[i]!, "links_to"), edge(`eb${i}`, "b0", clique[i]!, "links_to"));
      for (let j = i + 1; j < clique.length; j++) edges.push(edge(`k${i}_${j}`, clique[i]!, clique[j]!, "links_to"));
    }
    return graph(
      [node("a0", { group: "g1" }), node("b0", { group: "g2" }), ...clique.map((id) => node(id)), ...extra],
      [...edges, ...extraEdges],
      ["g1", "g2"],
    );
  }
  const sensitiveSide = [
    node("zp"),
    node("zs", { sensitivity: 0.9, publicity: "semi_public" }),
    node("zq", { sensitivity: 0.7 }),
  ];
  const sensitiveEdges = [edge("zz", "zp", "zs", "links_to")];

  it("ends the run; paths found before remain and zero-length sensitive paths survive", () => {
    const g = dense(sensitiveSide, sensitiveEdges);
    expect(search_exhausted(g)).toBe(true);
    const paths = find_exposure_paths(g);
    expect(paths.some((p) => p.kind === "cross_group")).toBe(true);
    expect(paths.filter((p) => p.kind === "sensitive_reach").map((p) => p.id)).toEqual(["sensitive_reach:node:zq"]);
    // On its own the sensitive part does give its path.
    const alone = graph(sensitiveSide, sensitiveEdges);
    expect(find_exposure_paths(alone).map((p) => p.id)).toEqual(["sensitive_reach:node:zq", "sensitive_reach:zz"]);
  });

  it("ranking a budget-bound graph agrees with simulating each fix in full", () => {
    // Removing a0 hides the walk that filled the budget, so the changed search
    // looks far past it; removing a clique edge hides a little of every walk.
    const g = dense(sensitiveSide, sensitiveEdges);
    expect(search_exhausted(g)).toBe(true);
    const fixes = list_fixes(g).filter(
      (fix, i) => i % 29 === 0 || fix.id === "remove_profile:a0" || fix.id === "remove_profile:b0",
    );
    expect(fixes.map((fix) => fix.id)).toContain("remove_profile:a0");
    expect_ranking_as_simulated(g, fixes, "persistent");
  });

  it.each([
    [11, 16, "persistent"],
    [11, 16, "aggregator"],
  ] as const)(
    "ranking agrees with full simulations on a generated dense graph (seed %i, %i edges per node, %s)",
    (seed, density, lens) => {
      const identity = to_identity_graph(generate_record(70, seed, density));
      expect(search_exhausted(identity, lens)).toBe(true);
      expect_ranking_as_simulated(
        identity,
        list_fixes(identity).filter((_, i) => i % 8 === 0),
        lens,
      );
    },
    60_000,
  );

  it("a budget-bound run is still deterministic and independent of list order", () => {
    const g = dense(sensitiveSide, sensitiveEdges);
    const random = rng(7);
    const again = { ...g, nodes: shuffled(g.nodes, random), edges: shuffled(g.edges, random) };
    expect(find_exposure_paths(again)).toEqual(find_exposure_paths(g));
  });
});

describe("what-if", () => {
  const base = () =>
    graph(
      [node("a", { group: "g1" }), node("m", { publicity: "private" }), node("n"), node("b", { group: "g2" })],
      [edge("e1", "a", "n", "links_to", 0.9), edge("e2", "n", "b", "links_to"), edge("e3", "a", "m", "links_to")],
      ["g1", "g2"],
    );

  it("leaves its input untouched", () => {
    const g = base();
    const copy = structuredClone(g);
    const after = apply_what_if(g, [
      { type: "remove_node", nodeId: "n" },
      { type: "set_publicity", nodeId: "a", publicity: "private" },
      { type: "set_confidence", edgeId: "e3", confidence: 0.1 },
      { type: "remove_edge", edgeId: "e2" },
    ]);
    expect(g).toEqual(copy);
    expect(after).not.toEqual(copy);
    expect(after.nodes.find((x) => x.id === "a")?.publicity).toBe("private");
  });

  it.each([
    [
      "set_publicity never raises",
      { type: "set_publicity", nodeId: "m", publicity: "public" },
      "m",
      "publicity",
      "private",
    ],
    [
      "set_publicity lowers",
      { type: "set_publicity", nodeId: "a", publicity: "semi_public" },
      "a",
      "publicity",
      "semi_public",
    ],
    ["set_confidence of -1 gives 0", { type: "set_confidence", edgeId: "e1", confidence: -1 }, "e1", "confidence", 0],
    ["set_confidence never raises", { type: "set_confidence", edgeId: "e1", confidence: 1 }, "e1", "confidence", 0.9],
  ] as const)("%s", (_name, action, id, field, value) => {
    const after = apply_what_if(base(), [action]);
    const item = [...after.nodes, ...after.edges].find((x) => x.id === id) as unknown as Record<string, unknown>;
    expect(item[field]).toBe(value);
  });

  it("remove_node lists the node and all its edges as changed and breaks its paths", () => {
    const sim = simulate_actions(base(), [{ type: "remove_node", nodeId: "a" }]);
    expect(sim.changedNodeIds).toEqual(["a"]);
    expect(sim.changedEdgeIds).toEqual(["e1", "e3"]);
    expect(sim.brokenPaths.map((p) => p.id)).toEqual(["cross_group:e1.e2"]);
    expect(sim.pairDeltas).toEqual([{ a: "g1", b: "g2", before: sim.before.pairs[0]!.value, after: 0 }]);
    expect(sim.delta).toBe(sim.before.score - sim.after.score);
    expect(sim.delta).toBeGreaterThan(0);
  });

  it("a lowered confidence weakens a path; an absent target changes nothing", () => {
    const sim = simulate_actions(base(), [{ type: "set_confidence", edgeId: "e1", confidence: 0.5 }]);
    expect(sim.weakenedPaths.map((w) => [w.path.id, w.after])).toEqual([["cross_group:e1.e2", 0.5 * 0.9]]);
    expect(sim.changedEdgeIds).toEqual(["e1"]);
    const none = simulate_actions(base(), [{ type: "remove_node", nodeId: "nope" }]);
    expect([none.changedNodeIds, none.changedEdgeIds, none.brokenPaths, none.delta]).toEqual([[], [], [], 0]);
  });

  it("an empty action list reuses the before breakdown", () => {
    const sim = simulate_actions(base(), []);
    expect(sim.after).toBe(sim.before);
  });
});

describe("descriptions", () => {
  const g = graph(
    [
      node("a", { group: "g1", label: "GitHub" }),
      node("m", { label: "jdoe" }),
      node("b", { group: "g2", label: "Reddit" }),
    ],
    [edge("e1", "a", "m", "same_username"), edge("e2", "m", "b", "bio_mentions")],
    ["g1", "g2"],
  );

  it.each([
    [
      { id: "cross_group:e1.e2", kind: "cross_group", nodeIds: ["a", "m", "b"], edgeIds: ["e1", "e2"] },
      "GitHub can be connected to Reddit in 2 steps.",
    ],
    [
      { id: "sensitive_reach:e2", kind: "sensitive_reach", nodeIds: ["m", "b"], edgeIds: ["e2"] },
      "Reddit can be reached from jdoe in 1 step.",
    ],
    [
      { id: "sensitive_reach:node:a", kind: "sensitive_reach", nodeIds: ["a"], edgeIds: [] },
      "GitHub is publicly visible.",
    ],
  ] as const)("%j reads %s", (path, summary) => {
    expect(describe_path(g, { ...path, strength: 1, severity: "critical" }).summary).toBe(summary);
  });

  it("describes each graph by its own items when several are described in turn", () => {
    const path = {
      id: "cross_group:e1",
      kind: "cross_group",
      nodeIds: ["a", "m"],
      edgeIds: ["e1"],
      strength: 1,
      severity: "critical",
    } as const;
    const renamed = graph(
      [node("a", { group: "g1", label: "GitLab" }), node("m", { label: "jd" })],
      [edge("e1", "a", "m", "bio_mentions")],
      ["g1"],
    );
    expect(describe_path(g, path).steps[0]).toEqual({
      fromId: "a",
      from: "GitHub",
      relation: "same username",
      toId: "m",
      to: "jdoe",
    });
    expect(describe_path(renamed, path).steps[0]).toEqual({
      fromId: "a",
      from: "GitLab",
      relation: "mentioned in bio",
      toId: "m",
      to: "jd",
    });
    expect(describe_path(g, path).summary).toBe("GitHub can be connected to jdoe in 1 step.");
  });

  it("uses relation phrases and falls back for unknown ids", () => {
    const d = describe_path(g, {
      id: "cross_group:e1.gone",
      kind: "cross_group",
      nodeIds: ["a", "m", "ghost"],
      edgeIds: ["e1", "gone"],
      strength: 1,
      severity: "critical",
    });
    expect(d.steps).toEqual([
      { fromId: "a", from: "GitHub", relation: "same username", toId: "m", to: "jdoe" },
      { fromId: "m", from: "jdoe", relation: "connected to", toId: "ghost", to: "Unknown" },
    ]);
  });
});

describe("fixes", () => {
  it("lists fixes by kind rule, in id order", () => {
    const g = graph(
      [
        node("n1", { kind: "broker_record", label: "PeopleFinder", sensitivity: 0.8 }),
        node("n2", { kind: "account", verification: "verified", label: "GitHub", sensitivity: 0.7 }),
        node("n3", { kind: "profile_link", label: "Blog" }),
        node("n4", { kind: "username", label: "jdoe" }),
        node("n5", { kind: "account", label: "Reddit" }),
        node("n6", { kind: "phone", label: "Phone", sensitivity: 0.9, publicity: "private" }),
      ],
      [
        edge("e1", "n5", "n4", "same_username"),
        edge("e2", "n2", "n3", "links_to"),
        edge("e3", "n2", "n5", "same_avatar"),
        edge("e4", "n2", "n5", "same_email"),
        edge("e5", "n1", "n5", "broker_lists"),
        edge("e6", "n2", "n5", "similar_username"),
      ],
    );
    expect(list_fixes(g).map((f) => [f.id, f.title, f.effort])).toEqual([
      ["change_avatar:e3", "Use a different avatar on GitHub", "easy"],
      ["edit_bio:e2", "Remove the link between GitHub and Blog", "easy"],
      ["make_private:n1", "Hide PeopleFinder from public profiles", "moderate"],
      ["make_private:n2", "Hide GitHub from public profiles", "moderate"],
      ["remove_broker_record:n1", "Request removal of PeopleFinder", "moderate"],
      ["remove_profile:n3", "Remove Blog", "moderate"],
      ["remove_profile:n5", "Remove Reddit", "moderate"],
      ["separate_username:e1", "Use a different username on Reddit", "moderate"],
      ["separate_username:e6", "Use a different username on Reddit", "moderate"],
      ["unlink_email:e4", "Replace the shared email on GitHub with a Canary alias", "moderate"],
    ]);
  });

  it("ranks equal fixes by paths broken, then the higher confidence, then id", () => {
    // Two parallel links of different confidence, each alone enough for the
    // pair: removing either breaks one path and leaves the pair linked.
    const g = graph(
      [node("a", { group: "g1" }), node("b", { group: "g2" })],
      [
        edge("e1", "a", "b", "same_email", 0.8),
        edge("e2", "a", "b", "same_email", 0.9),
        edge("e3", "a", "b", "same_email", 1),
      ],
      ["g1", "g2"],
    );
    const fix = (id: string, edgeId: string): Fix => ({
      id,
      kind: "unlink_email",
      title: id,
      targetEdgeId: edgeId,
      actions: [{ type: "remove_edge", edgeId }],
      effort: "moderate",
    });
    // Equal gain (0: e3 alone keeps the pair at 1); each breaks one path.
    const ranked = rank_fixes(g, [fix("f-b", "e1"), fix("f-a", "e1"), fix("f-c", "e2")]);
    expect(ranked.map((r) => [r.id, r.rank, r.pathsBroken, r.maxConfidence])).toEqual([
      ["f-c", 0, 1, 0.9],
      ["f-a", 0, 1, 0.8],
      ["f-b", 0, 1, 0.8],
    ]);
    expect(ranked[0]!.explanation).toEqual(["Breaks 1 exposure path", "90% confidence"]);
  });

  it("rank applies effort and recurrence; fixes that change nothing are left out", () => {
    const g = graph(
      [node("a", { group: "g1" }), node("b", { group: "g2" }), node("c", { kind: "real_name" })],
      [edge("e1", "a", "b", "links_to"), edge("e2", "c", "c", "links_to")],
      ["g1", "g2"],
    );
    const fixes = list_fixes(g);
    expect(fixes.map((f) => f.id)).toContain("edit_bio:e2");
    const ranked = rank_fixes(g, fixes, { recurrence: { "edit_bio:e1": 5 } });
    expect(ranked.map((r) => r.id)).toEqual(["edit_bio:e1", "remove_profile:a", "remove_profile:b"]);
    expect(ranked[0]).toMatchObject({ recurrence: 3, delta: 55, pathsBroken: 1, maxConfidence: 1 });
    expect(ranked[0]!.rank).toBeCloseTo(55 * 1.45 * 1, 9);
    expect(ranked[1]!.rank).toBeCloseTo(55 * 0.85, 9);
    expect(ranked[0]!.explanation).toEqual(["Breaks 1 exposure path", "100% confidence", "reappeared 3 times"]);
    expect(ranked[1]!.explanation).toEqual(["Breaks 1 exposure path", "100% confidence", "public"]);
  });
});

describe("an edge from a node to itself", () => {
  const loopy = () =>
    graph(
      [node("a", { group: "g1", sensitivity: 0.7, publicity: "semi_public" }), node("b", { group: "g2" }), node("p")],
      [
        edge("e1", "a", "b", "links_to", 0.9),
        edge("l1", "a", "a", "links_to"),
        edge("l2", "b", "b", "same_username"),
        edge("l3", "p", "p", "same_email"),
        edge("e2", "p", "a", "bio_mentions"),
      ],
      ["g1", "g2"],
    );
  const plain = () => {
    const g = loopy();
    return { ...g, edges: g.edges.filter((e) => e.from !== e.to) };
  };

  it("yields no path and changes no score", () => {
    for (const lens of ["casual", "persistent", "aggregator"] as const) {
      const withLoops = score_linkability(loopy(), lens);
      expect(withLoops).toEqual(score_linkability(plain(), lens));
      for (const path of withLoops.paths) expect(path.edgeIds.some((id) => id.startsWith("l"))).toBe(false);
    }
  });

  it("its listed fix never reaches the ranking", () => {
    expect(list_fixes(loopy()).some((f) => f.targetEdgeId === "l1")).toBe(true);
    const ranked = rank_fixes(loopy(), list_fixes(loopy()));
    expect(ranked.some((f) => f.targetEdgeId?.startsWith("l"))).toBe(false);
  });

  it("is left out of the layout's links, which settle to finite positions", () => {
    const links = layout_links(loopy());
    expect(links.map((l) => l.id)).toEqual(["e1", "e2"]);
    const nodes: (SimulationNodeDatum & { id: string })[] = loopy().nodes.map((n) => ({ id: n.id }));
    const sim = forceSimulation(nodes)
      .force(
        "link",
        forceLink(links.map((l) => ({ source: l.from, target: l.to }))).id((d) => (d as { id: string }).id),
      )
      .force("charge", forceManyBody())
      .stop();
    sim.tick(100);
    for (const n of nodes) expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true);
  });
});

describe("properties", () => {
  it.each([1, 2, 3])("shuffling the server's node and edge lists changes no output (seed %i)", (seed) => {
    const record = generate_record(60, seed);
    const model = build_graph_model(record, "persistent");
    expect(model.fixes.length).toBeGreaterThan(0);
    expect(model.breakdown.paths.length).toBeGreaterThan(0);
    const random = rng(seed * 31);
    for (let round = 0; round < 3; round++) {
      const again = build_graph_model(
        { ...record, nodes: shuffled(record.nodes, random), edges: shuffled(record.edges, random) },
        "persistent",
      );
      expect(again.breakdown).toEqual(model.breakdown);
      expect(again.fixes).toEqual(model.fixes);
    }
  });

  it("to_identity_graph keeps only the model's fields and drops a null provider", () => {
    const record = generate_record(20, 9);
    const identity = to_identity_graph(record);
    for (const [i, n] of identity.nodes.entries()) {
      const source = record.nodes[i]!;
      expect("provider" in n).toBe(source.provider !== null);
      expect(Object.keys(n).filter((k) => k !== "provider")).toEqual([
        "id",
        "kind",
        "label",
        "sensitivity",
        "publicity",
        "groupId",
        "verification",
      ]);
    }
    expect(Object.keys(identity.edges[0]!)).toEqual(["id", "from", "to", "relation", "confidence"]);
  });

  it.each([
    [4, 3, "persistent"],
    [5, 8, "persistent"],
    [6, 8, "aggregator"],
    [7, 6, "casual"],
  ] as const)(
    "ranking agrees with simulating each fix on its own (seed %i, %i edges per node, %s)",
    (seed, density, lens) => {
      const identity = to_identity_graph(generate_record(50, seed, density));
      const fixes = list_fixes(identity);
      // Extra fixes whose actions go beyond removing things.
      const extra: Fix[] = identity.edges.slice(0, 15).map((e, i) => ({
        id: `x:${e.id}`,
        kind: "edit_bio",
        title: "x",
        targetEdgeId: e.id,
        actions:
          i % 3 === 0
            ? [{ type: "set_confidence", edgeId: e.id, confidence: 0.2 }]
            : i % 3 === 1
              ? [
                  { type: "set_publicity", nodeId: e.from, publicity: "semi_public" },
                  { type: "remove_edge", edgeId: e.id },
                ]
              : [
                  { type: "remove_node", nodeId: e.to },
                  { type: "set_publicity", nodeId: e.to, publicity: "private" },
                ],
        effort: "involved",
      }));
      expect_ranking_as_simulated(identity, [...fixes, ...extra], lens);
    },
  );
});

describe("simulation agrees with scoring the changed graph from scratch", () => {
  it.each([
    [5, "persistent"],
    [6, "casual"],
    [8, "aggregator"],
  ] as const)("for every listed fix and random action sets (seed %i, %s)", (seed, lens) => {
    const identity = to_identity_graph(generate_record(70, seed));
    const random = rng(seed + 100);
    const pick = <T>(items: readonly T[]) => items[Math.floor(random() * items.length)]!;
    const actionSets = list_fixes(identity).map((f) => f.actions);
    for (let i = 0; i < 40; i++) {
      actionSets.push(
        [
          {
            type: "set_publicity",
            nodeId: pick(identity.nodes).id,
            publicity: pick(["semi_public", "private"] as const),
          },
          { type: "set_confidence", edgeId: pick(identity.edges).id, confidence: random() },
          { type: "remove_edge", edgeId: pick(identity.edges).id },
        ].slice(0, 1 + (i % 3)) as never,
      );
    }
    let changed = 0;
    for (const actions of actionSets) {
      const sim = simulate_actions(identity, actions, lens);
      expect(sim.after).toEqual(score_linkability(apply_what_if(identity, actions), lens));
      if (sim.brokenPaths.length > 0 || sim.after.raw !== sim.before.raw) changed++;
    }
    expect(changed).toBeGreaterThan(0);
  });
});
