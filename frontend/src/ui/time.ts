// The page's time formats (en-US, local time zone) and the one way to compare time texts.

const MINUTE_MS = 60_000;

/**
 * The instant of an RFC 3339 time text in milliseconds, NaN when it is no time. Times are always
 * compared through this, never as text: two texts with different offsets, or one with fractional
 * seconds and one without, sort wrongly as text.
 */
export function time_ms(text: string | null | undefined): number {
  if (!text) return Number.NaN;
  return Date.parse(text);
}

/** Orders time texts newest first (texts that are no time go last). */
export function newest_first(a: string, b: string): number {
  const x = time_ms(a);
  const y = time_ms(b);
  if (Number.isNaN(x) || Number.isNaN(y)) return Number.isNaN(x) ? (Number.isNaN(y) ? 0 : 1) : -1;
  return y - x;
}

const relative = new Intl.RelativeTimeFormat("en-US", { numeric: "auto" });
const medium_date = new Intl.DateTimeFormat("en-US", { dateStyle: "medium" });
const medium_date_time = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" });

const LADDER: readonly [Intl.RelativeTimeFormatUnit, number][] = [
  ["minute", 60],
  ["hour", 24],
  ["day", 7],
  ["week", 4],
];

function as_date(at: string | number | Date): Date {
  return at instanceof Date ? at : new Date(typeof at === "string" ? time_ms(at) : at);
}

/** "just now", "5 minutes ago", "yesterday", "in 3 days", "2 weeks ago"; past four weeks the medium date. */
export function format_relative(at: string | number | Date, now: number = Date.now()): string {
  const date = as_date(at);
  let value = (date.getTime() - now) / MINUTE_MS;
  if (Math.abs(value) < 1) return "just now";
  for (const [unit, bound] of LADDER) {
    if (Math.abs(value) < bound) return relative.format(Math.round(value), unit);
    value /= bound;
  }
  return medium_date.format(date);
}

/** For example "Dec 8, 2026". */
export function format_date(at: string | number | Date): string {
  return medium_date.format(as_date(at));
}

/** For example "Dec 8, 2026, 9:05 PM". */
export function format_date_time(at: string | number | Date): string {
  return medium_date_time.format(as_date(at));
}

const relative_en = new Intl.RelativeTimeFormat("en", { numeric: "auto" });

/**
 * The scan control's own relative form: minutes under an hour, hours under two days, else days
 * ("5 minutes ago", "yesterday").
 */
export function format_last_scan(at: string, now: number = Date.now()): string {
  const minutes = Math.round((time_ms(at) - now) / MINUTE_MS);
  if (Math.abs(minutes) < 60) return relative_en.format(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (Math.abs(hours) < 48) return relative_en.format(hours, "hour");
  return relative_en.format(Math.round(hours / 24), "day");
}

const time_of_day = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });

/** For example "9:05 PM". */
export function format_time_of_day(at: string | number | Date): string {
  return time_of_day.format(as_date(at));
}
