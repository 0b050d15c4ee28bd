import type { GraphRecord, IdentityGroup, Separation, SeparationIntent } from "../../contract/records";
import type { ScoreBreakdown } from "../../model/types";
import type { Tone } from "../../ui/atoms";

/** The preflight's view of a handle: NFKC, lower case, then only a to z and 0 to 9. */
export function normalize_handle(text: string): string {
  return text
    .normalize("NFKC")
    .toLowerCase()
    .replace(/[^a-z0-9]/gu, "");
}

/** Levenshtein distance (insert, delete, substitute each cost 1), stopping early past `limit`. */
export function edit_distance(a: string, b: string, limit = Number.POSITIVE_INFINITY): number {
  if (Math.abs(a.length - b.length) > limit) return limit + 1;
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i += 1) {
    const current = [i];
    let row_best = i;
    for (let j = 1; j <= b.length; j += 1) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      const value = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + cost);
      current.push(value);
      row_best = Math.min(row_best, value);
    }
    if (row_best > limit) return limit + 1;
    previous = current;
  }
  return previous[b.length]!;
}

type GraphNodeRecord = GraphRecord["nodes"][number];

export interface PreflightResult {
  exact: GraphNodeRecord | null;
  similar: GraphNodeRecord[];
  linkedGroups: IdentityGroup[];
}

/** The preflight runs once the trimmed text has at least this many characters. */
export const PREFLIGHT_MIN = 2;
const SIMILAR_MIN = 5;
const SIMILAR_DISTANCE = 2;

/** Checks a planned username against the graph's own usernames; null while the text is too short. */
export function preflight_username(input: string, graph: GraphRecord): PreflightResult | null {
  if (input.trim().length < PREFLIGHT_MIN) return null;
  const wanted = normalize_handle(input);
  const candidates = graph.nodes.filter((node) => node.kind === "username" && node.verification !== "dismissed");
  const exact = candidates.find((node) => normalize_handle(node.label) === wanted) ?? null;
  const similar =
    wanted.length < SIMILAR_MIN
      ? []
      : candidates.filter(
          (node) =>
            node !== exact && edit_distance(normalize_handle(node.label), wanted, SIMILAR_DISTANCE) <= SIMILAR_DISTANCE,
        );
  const matched = new Set(
    [exact, ...similar].filter((node): node is GraphNodeRecord => node !== null).map((node) => node.id),
  );
  const group_of = new Map(graph.nodes.map((node) => [node.id, node.groupId]));
  const linked = new Set<string>();
  for (const edge of graph.edges) {
    for (const [end, other] of [
      [edge.from, edge.to],
      [edge.to, edge.from],
    ] as const) {
      if (!matched.has(end)) continue;
      const group = group_of.get(other);
      if (group) linked.add(group);
    }
  }
  return { exact, similar, linkedGroups: graph.groups.filter((group) => linked.has(group.id)) };
}

/** The verdict line and its tone. */
export function preflight_verdict(result: PreflightResult): { text: string; tone: Tone } {
  if (result.exact) {
    const names = result.linkedGroups.map((group) => group.name);
    return {
      tone: "attention",
      text:
        names.length > 0
          ? `You already use this username — it links to your ${names.join(" and ")} identity.`
          : "You already use this username.",
    };
  }
  if (result.similar.length > 0) {
    return {
      tone: "attention",
      text: `Close to “${result.similar.map((node) => node.label).join("”, “")}”, which you already use. A very similar handle is easy to connect.`,
    };
  }
  return {
    tone: "verified",
    text: "Not connected to anything in your graph. A fresh username keeps this identity separate.",
  };
}

/** Every unordered pair of groups in group order: each group with every later one. */
export function group_pairs<G>(groups: readonly G[]): [G, G][] {
  const pairs: [G, G][] = [];
  for (let i = 0; i < groups.length; i += 1) {
    for (let j = i + 1; j < groups.length; j += 1) pairs.push([groups[i]!, groups[j]!]);
  }
  return pairs;
}

const same_pair = (rule: Separation, a: string, b: string) =>
  (rule.a === a && rule.b === b) || (rule.a === b && rule.b === a);

/** The intent of a pair; a pair without a rule is kept separate. */
export function pair_intent(rules: readonly Separation[], a: string, b: string): SeparationIntent {
  return rules.find((rule) => same_pair(rule, a, b))?.intent ?? "keep_separate";
}

/** The whole new rule list after setting one pair's intent: the pair's old rules (either order) go. */
export function with_intent(
  rules: readonly Separation[],
  a: string,
  b: string,
  intent: SeparationIntent,
): Separation[] {
  return [...rules.filter((rule) => !same_pair(rule, a, b)), { a, b, intent }];
}

/** The most separation rules the server keeps. */
export const SEPARATION_RULES_MAX = 100;

/**
 * The rule list as it is sent: only the pairs whose intent differs from the default (a pair without
 * a rule is kept separate). A list holding every pair ever set would pass the server's limit with
 * 15 groups, though the user marked only a few pairs.
 */
export function rules_to_send(rules: readonly Separation[]): Separation[] {
  return rules.filter((rule) => rule.intent !== "keep_separate");
}

/** A pair value at or above this draws its path count in the exposed tone. */
const EXPOSED_PAIR = 0.45;

/** The badge of a pair row; without a breakdown (the model is still being built) the pair is being checked. */
export function pair_badge(
  breakdown: Pick<ScoreBreakdown, "paths" | "pairs"> | null,
  rules: readonly Separation[],
  a: string,
  b: string,
): { text: string; tone: Tone } {
  if (pair_intent(rules, a, b) === "linking_ok") return { text: "Linking is fine", tone: "neutral" };
  if (breakdown === null) return { text: "Checking…", tone: "neutral" };
  const paths = breakdown.paths.filter(
    (path) =>
      path.kind === "cross_group" &&
      path.groupPair !== undefined &&
      ((path.groupPair[0] === a && path.groupPair[1] === b) || (path.groupPair[0] === b && path.groupPair[1] === a)),
  );
  if (paths.length > 0) {
    const value =
      breakdown.pairs.find((pair) => (pair.a === a && pair.b === b) || (pair.a === b && pair.b === a))?.value ?? 0;
    return {
      text: `${paths.length} ${paths.length === 1 ? "path" : "paths"}`,
      tone: value >= EXPOSED_PAIR ? "exposed" : "attention",
    };
  }
  return { text: "Separate", tone: "verified" };
}

/** The in-place question before a group is deleted. */
export function delete_question(name: string, members: number): string {
  const tail =
    members > 0
      ? `Its ${members} ${members === 1 ? "item stays" : "items stay"} in your graph without a group, and its separation choices are removed.`
      : "Its separation choices are removed.";
  return `Delete “${name}”? ${tail}`;
}
