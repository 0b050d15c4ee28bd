import type { WatchSettings } from "../../contract/feature_records";

export const INTERVAL_CHOICES = [1, 6, 24, 48, 168] as const;

/** The words of an interval in hours. */
export function interval_word(hours: number): string {
  if (hours === 1) return "Hourly";
  if (hours === 24) return "Daily";
  if (hours === 168) return "Weekly";
  return `Every ${hours} h`;
}

/** The intervals offered: the choices not below the minimum, else the minimum alone. */
export function interval_choices(min_hours: number): number[] {
  const left = INTERVAL_CHOICES.filter((hours) => hours >= min_hours);
  return left.length > 0 ? left : [min_hours];
}

/** The interval the control shows. */
export function shown_interval(settings: Pick<WatchSettings, "intervalHours" | "minIntervalHours">): number {
  return Math.max(settings.intervalHours, settings.minIntervalHours);
}

/** The line under the monitoring controls. */
export function monitoring_line(settings: WatchSettings, relative: (time: string) => string): string {
  let line =
    settings.enabled && settings.nextRunAt
      ? `Next scan ${relative(settings.nextRunAt)}.`
      : "Monitoring is off. Turn it on to be told when something new about you becomes public.";
  if (settings.lastRunAt) line += ` Last scheduled scan ${relative(settings.lastRunAt)}.`;
  const most = settings.minIntervalHours === 1 ? "hour" : `${settings.minIntervalHours} hours`;
  return `${line} Scheduled scans run at most every ${most}.`;
}
