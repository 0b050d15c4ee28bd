import type {
  GraphRecord,
  IdentityGroup,
  NodeKind,
  Publicity,
  Relation,
  Separation,
  Verification,
} from "../contract/records";

export type LensName = "casual" | "persistent" | "aggregator";

export interface Lens {
  /** The relations that count; null means all of them. */
  readonly relations: readonly Relation[] | null;
  readonly minConfidence: number;
  readonly minPublicityFactor: number;
  /** The longest walk, in edges. */
  readonly maxPathLength: number;
}

export interface ModelNode {
  readonly id: string;
  readonly kind: NodeKind;
  readonly label: string;
  readonly sensitivity: number;
  readonly publicity: Publicity;
  readonly groupId: string | null;
  readonly verification: Verification;
  /** Present only when the server named one. */
  readonly provider?: string;
}

export interface ModelEdge {
  readonly id: string;
  readonly from: string;
  readonly to: string;
  readonly relation: Relation;
  readonly confidence: number;
}

export interface IdentityGraph {
  readonly nodes: readonly ModelNode[];
  readonly edges: readonly ModelEdge[];
  readonly groups: readonly IdentityGroup[];
  readonly separations: readonly Separation[];
}

export type Severity = "critical" | "high" | "medium" | "low";
export type PathKind = "cross_group" | "sensitive_reach";

export interface ExposurePath {
  readonly id: string;
  readonly kind: PathKind;
  readonly nodeIds: readonly string[];
  readonly edgeIds: readonly string[];
  readonly strength: number;
  readonly severity: Severity;
  /** For "cross_group": the two group ids, the smaller first. */
  readonly groupPair?: readonly [string, string];
  /** For "sensitive_reach": the sensitive node. */
  readonly sensitiveNodeId?: string;
}

export interface PairValue {
  readonly a: string;
  readonly b: string;
  readonly value: number;
}

export interface SensitiveReach {
  readonly nodeId: string;
  readonly sensitivity: number;
  readonly reach: number;
}

export interface ScoreBreakdown {
  readonly modelVersion: "lm-1";
  readonly lens: LensName;
  readonly score: number;
  readonly raw: number;
  readonly groupTerm: number;
  readonly sensitiveTerm: number;
  readonly pairs: readonly PairValue[];
  readonly sensitive: readonly SensitiveReach[];
  readonly paths: readonly ExposurePath[];
}

export type WhatIfAction =
  | { readonly type: "remove_node"; readonly nodeId: string }
  | { readonly type: "remove_edge"; readonly edgeId: string }
  | { readonly type: "set_publicity"; readonly nodeId: string; readonly publicity: Publicity }
  | { readonly type: "set_confidence"; readonly edgeId: string; readonly confidence: number };

export interface WeakenedPath {
  readonly path: ExposurePath;
  readonly before: number;
  readonly after: number;
}

export interface PairDelta {
  readonly a: string;
  readonly b: string;
  readonly before: number;
  readonly after: number;
}

export interface SimulationResult {
  readonly before: ScoreBreakdown;
  readonly after: ScoreBreakdown;
  readonly delta: number;
  readonly graphAfter: IdentityGraph;
  readonly changedNodeIds: readonly string[];
  readonly changedEdgeIds: readonly string[];
  readonly brokenPaths: readonly ExposurePath[];
  readonly weakenedPaths: readonly WeakenedPath[];
  readonly pairDeltas: readonly PairDelta[];
}

export type FixKind =
  | "remove_broker_record"
  | "remove_profile"
  | "make_private"
  | "separate_username"
  | "edit_bio"
  | "change_avatar"
  | "unlink_email";

export type Effort = "easy" | "moderate" | "involved";

export interface Fix {
  readonly id: string;
  readonly kind: FixKind;
  readonly title: string;
  readonly targetNodeId?: string;
  readonly targetEdgeId?: string;
  readonly actions: readonly WhatIfAction[];
  readonly effort: Effort;
}

export interface RankedFix extends Fix {
  readonly delta: number;
  readonly rank: number;
  readonly pathsBroken: number;
  readonly maxConfidence: number;
  readonly recurrence: number;
  readonly explanation: readonly string[];
}

export interface RankOptions {
  readonly lens?: LensName;
  /** How often each fix's problem came back, by fix id. */
  readonly recurrence?: Readonly<Record<string, number>> | ReadonlyMap<string, number>;
}

export interface PathStep {
  readonly fromId: string;
  readonly from: string;
  readonly relation: string;
  readonly toId: string;
  readonly to: string;
}

export interface PathDescription {
  readonly steps: readonly PathStep[];
  readonly summary: string;
}

export interface GraphModel {
  readonly graph: GraphRecord;
  readonly identity: IdentityGraph;
  readonly breakdown: ScoreBreakdown;
  readonly fixes: readonly RankedFix[];
}
