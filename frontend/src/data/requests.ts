import type { RouteBody } from "../contract/route";
import { GRAPH_ROUTES } from "../contract/routes";
import type { RankedFix } from "../model/types";

// Request bodies built from data the page did not type itself (model output, server records),
// kept within the limits of the route's body record so the server can accept them.

const ELLIPSIS = "…";

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * `text` in at most `limit` UTF-16 units (what the server's length check counts). A longer text is
 * cut between two characters as the reader sees them (never inside a surrogate pair or a combined
 * character) and ends with "…".
 */
export function cut_text(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const room = limit - ELLIPSIS.length;
  let end = 0;
  for (const { index, segment } of graphemes.segment(text)) {
    if (index + segment.length > room) break;
    end = index + segment.length;
  }
  return `${text.slice(0, end)}${ELLIPSIS}`;
}

export type StartActionBody = RouteBody<typeof GRAPH_ROUTES.startAction>;

/**
 * The "actions.start" body. Its title names graph items, whose labels come from public profiles
 * and have no length limit, so it is cut to the record's 200 characters; the id and kind are
 * made from record ids and a fixed list of kinds, and the delta is whole score points (0 to 100).
 */
export const START_TITLE_LIMIT = 200;

export function start_action_body(fix: Pick<RankedFix, "id" | "kind" | "title" | "delta">): StartActionBody {
  return { fixId: fix.id, kind: fix.kind, title: cut_text(fix.title, START_TITLE_LIMIT), estimatedDelta: fix.delta };
}
