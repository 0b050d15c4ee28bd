import type { Publicity, Relation } from "../contract/records";
import type { Effort, Lens, LensName } from "./types";

export const MODEL_VERSION = "lm-1" as const;

export const LENSES: Readonly<Record<LensName, Lens>> = Object.freeze({
  casual: Object.freeze({
    relations: Object.freeze(["links_to", "same_username", "same_email"] as Relation[]),
    minConfidence: 0.8,
    minPublicityFactor: 1,
    maxPathLength: 2,
  }),
  persistent: Object.freeze({ relations: null, minConfidence: 0, minPublicityFactor: 0.5, maxPathLength: 5 }),
  aggregator: Object.freeze({
    relations: Object.freeze([
      "links_to",
      "same_email",
      "alias_of",
      "belongs_to",
      "broker_lists",
      "same_username",
    ] as Relation[]),
    minConfidence: 0,
    minPublicityFactor: 0.5,
    maxPathLength: 4,
  }),
});

export const DEFAULT_LENS: LensName = "persistent";

export const RELATION_WEIGHTS: Readonly<Record<Relation, number>> = Object.freeze({
  links_to: 1,
  same_email: 1,
  alias_of: 1,
  belongs_to: 1,
  same_username: 0.9,
  broker_lists: 0.9,
  same_avatar: 0.8,
  bio_mentions: 0.7,
  content_reuse: 0.6,
  similar_username: 0.5,
});

export const PUBLICITY_FACTORS: Readonly<Record<Publicity, number>> = Object.freeze({
  public: 1,
  semi_public: 0.5,
  private: 0.1,
});

export const PUBLICITY_RANK: Readonly<Record<Publicity, number>> = Object.freeze({
  private: 0,
  semi_public: 1,
  public: 2,
});

export const RELATION_PHRASES: Readonly<Record<Relation, string>> = Object.freeze({
  links_to: "links to",
  same_email: "same email",
  alias_of: "alias of",
  belongs_to: "belongs to",
  same_username: "same username",
  broker_lists: "listed by",
  same_avatar: "same avatar",
  bio_mentions: "mentioned in bio",
  content_reuse: "same content",
  similar_username: "similar username",
});

export const HOP_DECAY = 0.9;
export const SENSITIVITY_THRESHOLD = 0.6;
export const GROUP_WEIGHT = 0.55;
export const SENSITIVE_WEIGHT = 0.45;
export const SEVERITY_BANDS = Object.freeze({ critical: 0.7, high: 0.45, medium: 0.25 });
export const MIN_PATH_STRENGTH = 0.15;
export const MAX_PATHS_PER_KEY = 50;
export const NOISY_OR_TOP = 3;
export const VISIT_BUDGET = 250_000;
export const WEAKENED_TOLERANCE = 1e-9;
export const EFFORT_FACTORS: Readonly<Record<Effort, number>> = Object.freeze({
  easy: 1,
  moderate: 0.85,
  involved: 0.7,
});
export const RECURRENCE_BONUS = 0.15;
export const MAX_RECURRENCE = 3;
