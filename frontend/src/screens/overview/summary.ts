import type { Action, GraphRecord, Scan } from "../../contract/records";
import type { ScoreBreakdown } from "../../model/types";
import type { Tone } from "../../ui/atoms";
import { score_tone } from "../../ui/aperture";
import { newest_first, time_ms } from "../../ui/time";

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
  for (const entry of breakdown.sensitive) {
    if (!(entry.reach > 0)) continue;
    const node = graph.nodes.find((candidate) => candidate.id === entry.nodeId);
    if (!node) continue;
    const kind = node.kind.replaceAll("_", " ");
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

/** What happened in the last two weeks: discovered items, the latest scan's end, completed fixes. */
export function overview_events(
  graph: Pick<GraphRecord, "nodes">,
  latest_scan: Scan | null | undefined,
  actions: readonly Action[],
  now: number = Date.now(),
): TimelineEvent[] {
  const start = now - TIMELINE_WINDOW_MS;
  const in_window = (at: string | null | undefined): at is string => {
    const ms = time_ms(at);
    return !Number.isNaN(ms) && ms >= start;
  };
  const events: TimelineEvent[] = [];
  for (const node of graph.nodes) {
    if (node.verification === "discovered" && in_window(node.firstSeenAt)) {
      events.push({ id: `node-${node.id}`, at: node.firstSeenAt, title: `Found: ${node.label}`, tone: "exposed" });
    }
  }
  if (latest_scan && in_window(latest_scan.finishedAt)) {
    if (latest_scan.status === "completed") {
      const event: TimelineEvent = { id: `scan-${latest_scan.id}`, at: latest_scan.finishedAt, title: "Scan completed", tone: "protected" };
      if (latest_scan.score !== null) event.meta = `Linkability ${latest_scan.score}`;
      events.push(event);
    } else if (latest_scan.status === "failed") {
      events.push({ id: `scan-${latest_scan.id}`, at: latest_scan.finishedAt, title: "Scan could not finish", tone: "attention" });
    }
  }
  for (const action of actions) {
    if (action.status === "completed" && in_window(action.updatedAt)) {
      events.push({
        id: `action-${action.id}`,
        at: action.updatedAt,
        title: `Fix completed: ${action.title}`,
        tone: "verified",
        meta: `\u2212${action.estimatedDelta}`,
      });
    }
  }
  return events.sort((x, y) => newest_first(x.at, y.at));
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
  for (const event of [...events].sort((x, y) => newest_first(x.at, y.at))) {
    const at = new Date(time_ms(event.at));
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
