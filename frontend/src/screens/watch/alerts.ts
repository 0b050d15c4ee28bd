import type { WatchEvent, WatchEventKind } from "../../contract/feature_records";
import type { Notifications } from "../../data/types";
import { time_ms as time_of } from "../../ui/time";

/** The base of the page's local-storage key for the alert watermark. */
export const SEEN_UNTIL_KEY = "lx.alerts.seenUntil";

/** More candidates than this become one summary notification. */
export const MAX_SINGLE_ALERTS = 3;

/** How often the alert poll reads the Watch events, also while the window is hidden. */
export const ALERT_POLL_MS = 300_000;

export interface AlertChannel {
  /** The notification switch that lets this kind through. */
  switch: keyof Notifications;
  /** The notification's title. */
  title: string;
}

/** Which switch governs an event kind, and the title its notification carries. */
export function alert_channel(kind: WatchEventKind): AlertChannel {
  switch (kind) {
    case "alias_exposure":
      return { switch: "canary", title: "Lomarin Canary" };
    case "mail_security_alert":
      return { switch: "mailSecurity", title: "Lomarin mail check" };
    default:
      return { switch: "watch", title: "Lomarin Watch" };
  }
}

/** The later of two times given as text, compared as times; an unreadable text loses. */
export function later_time(a: string | null, b: string | null): string | null {
  const ta = time_of(a);
  const tb = time_of(b);
  if (Number.isNaN(tb)) return Number.isNaN(ta) ? null : a;
  if (Number.isNaN(ta)) return b;
  return tb > ta ? b : a;
}

/** The discovery time of the newest event, read or not; null without events. */
export function newest_discovery(events: readonly WatchEvent[]): string | null {
  let newest: string | null = null;
  for (const event of events) newest = later_time(newest, event.discoveredAt);
  return newest;
}

/**
 * The events worth a desktop alert: not read, discovered after the old watermark (as times) and of
 * a kind whose switch is on; newest first. Without a watermark nothing qualifies.
 */
export function alerts_to_notify(
  events: readonly WatchEvent[],
  seen_until: string | null,
  switches: Notifications,
): WatchEvent[] {
  const since = time_of(seen_until);
  if (Number.isNaN(since)) return [];
  return events
    .filter((event) => !event.read && time_of(event.discoveredAt) > since && switches[alert_channel(event.kind).switch])
    .sort((a, b) => time_of(b.discoveredAt) - time_of(a.discoveredAt));
}

export interface AlertPlan {
  /** The watermark to store (never earlier than the one stored); null to leave it as it is. */
  store: string | null;
  /** The events to notify; empty on the first run for this account. */
  candidates: WatchEvent[];
}

/**
 * The watermark a first pass records when the account has no events at all: every event that
 * appears later is new to the user. Without it an account's very first event would itself meet a
 * "first pass" and never be alerted.
 */
export const EMPTY_FEED_WATERMARK = "1970-01-01T00:00:00Z";

/**
 * One pass of the alert rule over freshly read events. The watermark moves forward only; the first
 * pass for an account (no stored watermark) only records it.
 */
export function plan_alerts(events: readonly WatchEvent[], stored: string | null, switches: Notifications): AlertPlan {
  const newest = newest_discovery(events) ?? (stored === null ? EMPTY_FEED_WATERMARK : null);
  const next = newest === null ? null : later_time(stored, newest);
  const store = next !== null && next !== stored ? next : null;
  return { store, candidates: stored === null ? [] : alerts_to_notify(events, stored, switches) };
}

export interface DesktopNotice {
  title: string;
  body: string;
}

/** The notifications for the candidates: one per event, or one summary when there are many. */
export function alert_notices(candidates: readonly WatchEvent[]): DesktopNotice[] {
  if (candidates.length > MAX_SINGLE_ALERTS) {
    return [{ title: "Lomarin", body: `${candidates.length} new alerts. Open Lomarin to see them.` }];
  }
  return candidates.map((event) => ({ title: alert_channel(event.kind).title, body: event.title }));
}

/** The storage key of the watermark of one account on one server. */
export function watermark_key(server: string, user_id: string): string {
  return `${SEEN_UNTIL_KEY}:${encodeURIComponent(server)}:${encodeURIComponent(user_id)}`;
}

/** A small view of the page's local storage, so tests can give their own. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/**
 * The watermark kept per account and server: the next person who signs in on this PC (or the same
 * person on another server) starts with none, so they are neither alerted of nor silenced for
 * someone else's events.
 */
export class AlertWatermark {
  constructor(
    private readonly store: KeyValueStore,
    private readonly server: string,
    private readonly user_id: string,
  ) {}

  read(): string | null {
    try {
      const value = this.store.getItem(watermark_key(this.server, this.user_id));
      return value && !Number.isNaN(time_of(value)) ? value : null;
    } catch {
      return null;
    }
  }

  write(value: string): void {
    try {
      this.store.setItem(watermark_key(this.server, this.user_id), value);
    } catch {
      // Storage full or refused: the next pass finds the old watermark and moves it again.
    }
  }
}
