import type { Action, GraphRecord, Scan } from "../../contract/records";
import type { ScoreBreakdown } from "../../model/types";
import type { Tone } from "../../ui/atoms";
import { score_tone } from "../../ui/aperture";
import { time_ms } from "../../ui/time";

export type ScoreTone = ReturnType<typeof score_tone>;

export interface StatusSummary {
  headline: string;
  tone: ScoreTone;
  detail: string;
}

/** The Overview's headline and the sentences under it. */
export function status_summary(breakdown: ScoreBreakdown, graph: Pick<GraphRecord, "nodes" | "groups">): StatusSummary {
  const score = breakdown.score;
  const headline = score >= 60 ? "Highly linkable" : score >= 30 ? "Moderately linkable" : "Well separated";
  const sentences: string[] = [];
  const group_name = (id: string) => graph.groups.find((group) => group.id === id)?.name ?? "another";

  const top = [...breakdown.pairs].sort((x, y) => y.value - x.value)[0];
  if (top && top.value > 0) {
    const count = breakdown.paths.filter(
      (path) => path.kind === "cross_group" && path.groupPair?.[0] === top.a && path.groupPair?.[1] === top.b,
    ).length;
    sentences.push(
      `${count} ${count === 1 ? "exposure path connects" : "exposure paths connect"} your ${group_name(top.a)} and ${group_name(top.b)} identities.`,
    );
  }

  const kinds: string[] = [];
  // The first node of each id, as a search from the start of the list would find it.
  const kind_of = new Map<string, string>();
  for (const node of graph.nodes) if (!kind_of.has(node.id)) kind_of.set(node.id, node.kind);
  for (const entry of breakdown.sensitive) {
    if (!(entry.reach > 0)) continue;
    const node_kind = kind_of.get(entry.nodeId);
    if (node_kind === undefined) continue;
    const kind = node_kind.replaceAll("_", " ");
    if (!kinds.includes(kind)) kinds.push(kind);
  }
  if (kinds.length > 0) sentences.push(`Your ${kinds.join(" and ")} can be reached from public profiles.`);

  return {
    headline,
    tone: score_tone(score),
    detail: sentences.length > 0 ? sentences.join(" ") : "No public signals currently connect your identities.",
  };
}

export type EventTone = Exclude<Tone, never>;

export interface TimelineEvent {
  id: string;
  at: string;
  title: string;
  tone?: EventTone;
  meta?: string;
}

export const TIMELINE_WINDOW_MS = 1_209_600_000;

/** An event with its instant, read once from its time text. */
export interface TimedEvent {
  ms: number;
  event: TimelineEvent;
}

/** The most events "Recent activity" shows: the newest ones. */
export const OVERVIEW_EVENT_LIMIT = 20;

/** The start of the window and a test for times inside it; a time that is none is outside. */
function window_from(now: number) {
  const start = now - TIMELINE_WINDOW_MS;
  return (at: string | null | undefined): number | null => {
    const ms = time_ms(at);
    return !Number.isNaN(ms) && ms >= start ? ms : null;
  };
}

const by_time = (x: TimedEvent, y: TimedEvent) => y.ms - x.ms;

/** Items discovered in the window, newest first (made once per graph, not on every poll). */
export function node_events(graph: Pick<GraphRecord, "nodes">, now: number = Date.now()): TimedEvent[] {
  const in_window = window_from(now);
  const events: TimedEvent[] = [];
  for (const node of graph.nodes) {
    if (node.verification !== "discovered") continue;
    const ms = in_window(node.firstSeenAt);
    if (ms === null) continue;
    events.push({
      ms,
      event: { id: `node-${node.id}`, at: node.firstSeenAt, title: `Found: ${node.label}`, tone: "exposed" },
    });
  }
  return events.sort(by_time);
}

/** The end of the latest scan, when it ended in the window. */
export function scan_events(latest_scan: Scan | null | undefined, now: number = Date.now()): TimedEvent[] {
  const ms = latest_scan ? window_from(now)(latest_scan.finishedAt) : null;
  if (!latest_scan || ms === null) return [];
  const at = latest_scan.finishedAt!;
  if (latest_scan.status === "completed") {
    const event: TimelineEvent = { id: `scan-${latest_scan.id}`, at, title: "Scan completed", tone: "protected" };
    if (latest_scan.score !== null) event.meta = `Linkability ${latest_scan.score}`;
    return [{ ms, event }];
  }
  if (latest_scan.status === "failed") {
    return [{ ms, event: { id: `scan-${latest_scan.id}`, at, title: "Scan could not finish", tone: "attention" } }];
  }
  return [];
}

/** Fixes completed in the window, newest first. */
export function action_events(actions: readonly Action[], now: number = Date.now()): TimedEvent[] {
  const in_window = window_from(now);
  const events: TimedEvent[] = [];
  for (const action of actions) {
    if (action.status !== "completed") continue;
    const ms = in_window(action.updatedAt);
    if (ms === null) continue;
    events.push({
      ms,
      event: {
        id: `action-${action.id}`,
        at: action.updatedAt,
        title: `Fix completed: ${action.title}`,
        tone: "verified",
        meta: `\u2212${action.estimatedDelta}`,
      },
    });
  }
  return events.sort(by_time);
}

/** The newest events of lists that are each newest first, at most `limit` of them. */
export function newest_events(lists: readonly (readonly TimedEvent[])[], limit: number): TimelineEvent[] {
  const at = lists.map(() => 0);
  const out: TimelineEvent[] = [];
  while (out.length < limit) {
    let best = -1;
    lists.forEach((list, index) => {
      const item = list[at[index]!];
      if (item && (best < 0 || item.ms > lists[best]![at[best]!]!.ms)) best = index;
    });
    if (best < 0) break;
    out.push(lists[best]![at[best]!]!.event);
    at[best]! += 1;
  }
  return out;
}

/** What happened in the last two weeks: discovered items, the latest scan's end, completed fixes. */
export function overview_events(
  graph: Pick<GraphRecord, "nodes">,
  latest_scan: Scan | null | undefined,
  actions: readonly Action[],
  now: number = Date.now(),
  limit: number = Number.POSITIVE_INFINITY,
): TimelineEvent[] {
  return newest_events([node_events(graph, now), scan_events(latest_scan, now), action_events(actions, now)], limit);
}

export interface TimelineDay {
  key: string;
  heading: string;
  events: TimelineEvent[];
}

const day_key = (date: Date) => `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
const short_day = new Intl.DateTimeFormat("en-US", { weekday: "short", month: "short", day: "numeric" });

/** Newest first, grouped by local calendar day: "Today", "Yesterday", else for example "Mon, Dec 8". */
export function timeline_days(events: readonly TimelineEvent[], now: number = Date.now()): TimelineDay[] {
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  const days: TimelineDay[] = [];
  // Each time text is read once.
  const timed = events.map((event) => ({ ms: time_ms(event.at), event }));
  timed.sort((x, y) => (Number.isNaN(x.ms) ? 1 : Number.isNaN(y.ms) ? -1 : y.ms - x.ms));
  for (const { ms, event } of timed) {
    const at = new Date(ms);
    const key = day_key(at);
    const last = days[days.length - 1];
    if (last && last.key === key) {
      last.events.push(event);
      continue;
    }
    const heading = key === day_key(today) ? "Today" : key === day_key(yesterday) ? "Yesterday" : short_day.format(at);
    days.push({ key, heading, events: [event] });
  }
  return days;
}

export type DeltaDirection = "down" | "up" | "flat";

/** The change between two scores as shown: rounded after minus rounded before. */
export function score_change(before: number, after: number): { text: string; direction: DeltaDirection } {
  const change = Math.round(after) - Math.round(before);
  if (change === 0) return { text: "0", direction: "flat" };
  if (change < 0) return { text: `\u2212${Math.abs(change)}`, direction: "down" };
  return { text: `+${change}`, direction: "up" };
}

/** "1 browser connected" / "2 browsers connected" style counts. */
export function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}
