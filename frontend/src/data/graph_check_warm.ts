import type { GraphRecord } from "../contract/records";
import { GRAPH_ROUTES } from "../contract/routes";
import { next_task } from "../model/next_task";

const KINDS = ["account", "username", "email", "avatar", "profile_link", "alias"] as const;
const VERIFICATIONS = ["verified", "discovered", "confirmed_by_user", "dismissed"] as const;
const RELATIONS = ["links_to", "same_email", "alias_of", "same_username", "similar_username"] as const;

/** A UUID of the version-4 shape whose last group is `n` in hexadecimal. */
function made_up_id(n: number): string {
  return `6d1f3a2e-8c4b-4f0e-9a7d-${n.toString(16).padStart(12, "0")}`;
}

/**
 * A small made-up graph reply that passes the graph's check and goes through each of its parts:
 * nodes with and without a group, provider and URL, links between them, groups, a separation and a
 * last scan.
 */
export function made_up_graph_reply(size = 50): GraphRecord {
  const at = "2026-01-02T03:04:05.678Z";
  const nodes = Array.from({ length: size }, (_, i) => ({
    id: made_up_id(i),
    kind: KINDS[i % KINDS.length]!,
    label: `item ${i}`,
    sensitivity: (i % 10) / 10,
    publicity: i % 3 === 0 ? ("public" as const) : ("semi_public" as const),
    groupId: i % 4 === 0 ? null : made_up_id(1000 + (i % 2)),
    verification: VERIFICATIONS[i % VERIFICATIONS.length]!,
    provider: i % 2 === 0 ? "github" : null,
    url: i % 2 === 0 ? `https://example.com/${i}` : null,
    firstSeenAt: at,
    lastSeenAt: at,
  }));
  const edges = Array.from({ length: size * 3 }, (_, i) => ({
    id: made_up_id(2000 + i),
    from: made_up_id(i % size),
    to: made_up_id((i * 7 + 1) % size),
    relation: RELATIONS[i % RELATIONS.length]!,
    confidence: ((i * 3) % 10) / 10,
    firstSeenAt: at,
  }));
  return {
    nodes,
    edges,
    groups: [
      { id: made_up_id(1000), name: "Work", kind: "work" },
      { id: made_up_id(1001), name: "Play", kind: "gaming" },
    ],
    separations: [{ a: made_up_id(1000), b: made_up_id(1001), intent: "keep_separate" }],
    lastScan: {
      id: made_up_id(9000),
      status: "completed",
      trigger: "manual",
      startedAt: at,
      finishedAt: at,
      score: 42,
      errorCode: null,
    },
  };
}

let warmed = false;

/**
 * Checks a small made-up graph reply a few times, each in a task of its own, so that the engine
 * has compiled the check by the time the real graph arrives: a cold check of a 1,000-node graph
 * holds the page's thread about three times as long as a warm one. Once per page, for idle
 * moments such as while the user fills in the sign-in form.
 */
export async function warm_graph_check(rounds = 3): Promise<void> {
  if (warmed) return;
  warmed = true;
  const check = GRAPH_ROUTES.graph.response;
  for (let round = 0; round < rounds; round++) {
    await next_task();
    check.safeParse(made_up_graph_reply());
  }
}
