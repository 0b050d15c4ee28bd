import type { GraphRecord, NodeKind, Publicity, Relation, Verification } from "../../src/contract/records";
import type { IdentityGraph, ModelEdge, ModelNode } from "../../src/model";

export interface NodeOptions {
  kind?: NodeKind;
  label?: string;
  sensitivity?: number;
  publicity?: Publicity;
  group?: string | null;
  verification?: Verification;
  provider?: string;
}

export function node(id: string, options: NodeOptions = {}): ModelNode {
  const built: ModelNode = {
    id,
    kind: options.kind ?? "account",
    label: options.label ?? id,
    sensitivity: options.sensitivity ?? 0,
    publicity: options.publicity ?? "public",
    groupId: options.group ?? null,
    verification: options.verification ?? "discovered",
  };
  return options.provider === undefined ? built : { ...built, provider: options.provider };
}

export function edge(
  id: string,
  from: string,
  to: string,
  relation: Relation = "same_email",
  confidence = 1,
): ModelEdge {
  return { id, from, to, relation, confidence };
}

export function graph(
  nodes: ModelNode[],
  edges: ModelEdge[],
  groups: string[] = [],
  linkingOk: [string, string][] = [],
): IdentityGraph {
  return {
    nodes,
    edges,
    groups: groups.map((id) => ({ id, name: id, kind: "custom" as const })),
    separations: linkingOk.map(([a, b]) => ({ a, b, intent: "linking_ok" as const })),
  };
}

/** Small deterministic generator (mulberry32). */
export function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function shuffled<T>(items: readonly T[], random: () => number): T[] {
  const out = items.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

const KINDS: NodeKind[] = [
  "account",
  "username",
  "email",
  "avatar",
  "profile_link",
  "broker_record",
  "public_reference",
  "alias",
  "content",
  "real_name",
  "location",
  "phone",
];
const RELATIONS: Relation[] = [
  "links_to",
  "same_email",
  "alias_of",
  "belongs_to",
  "same_username",
  "broker_lists",
  "same_avatar",
  "bio_mentions",
  "content_reuse",
  "similar_username",
];
const PUBLICITIES: Publicity[] = ["public", "public", "semi_public", "private"];

function hex(n: number, width: number): string {
  return n.toString(16).padStart(width, "0");
}

/** A UUID-shaped id that sorts by n. */
export function uuid_for(prefix: number, n: number): string {
  return `${hex(prefix, 8)}-0000-4000-8000-${hex(n, 12)}`;
}

/**
 * A realistic identity graph: a few groups, about a third of the nodes in a
 * group, about a sixth sensitive, `edgesPerNode` edges per node on average.
 */
export function generate_record(nodeCount: number, seed: number, edgesPerNode = 3): GraphRecord {
  const random = rng(seed);
  const groupCount = Math.max(2, Math.min(8, Math.round(nodeCount / 40)));
  const groups = Array.from({ length: groupCount }, (_, i) => ({
    id: uuid_for(0x9000, i),
    name: `Group ${i}`,
    kind: "custom" as const,
  }));
  const stamp = "2024-01-01T00:00:00Z";
  const nodes = Array.from({ length: nodeCount }, (_, i) => {
    const sensitive = random() < 0.17;
    return {
      id: uuid_for(0x1000, i),
      kind: KINDS[Math.floor(random() * KINDS.length)]!,
      label: `Node ${i}`,
      sensitivity: sensitive ? 0.6 + random() * 0.4 : random() * 0.55,
      publicity: PUBLICITIES[Math.floor(random() * PUBLICITIES.length)]!,
      groupId: random() < 0.33 ? groups[Math.floor(random() * groupCount)]!.id : null,
      verification: (random() < 0.05 ? "dismissed" : random() < 0.2 ? "verified" : "discovered") as Verification,
      provider: random() < 0.5 ? "github" : null,
      url: null,
      firstSeenAt: stamp,
      lastSeenAt: stamp,
    };
  });
  const edges = Array.from({ length: Math.round(nodeCount * edgesPerNode) }, (_, i) => {
    const from = Math.floor(random() * nodeCount);
    // Mostly local links, like accounts of one person clustering together.
    const span = random() < 0.8 ? 1 + Math.floor(random() * 20) : Math.floor(random() * nodeCount);
    const to = (from + span) % nodeCount;
    return {
      id: uuid_for(0x5000, i),
      from: nodes[from]!.id,
      to: nodes[to]!.id,
      relation: RELATIONS[Math.floor(random() * RELATIONS.length)]!,
      confidence: Math.round((0.3 + random() * 0.7) * 100) / 100,
      firstSeenAt: stamp,
    };
  });
  const separations = groupCount >= 3 ? [{ a: groups[1]!.id, b: groups[2]!.id, intent: "linking_ok" as const }] : [];
  return { nodes, edges, groups, separations, lastScan: null };
}
