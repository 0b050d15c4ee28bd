import { useMemo, useState } from "react";
import { cx } from "../../ui/atoms";
import { format_time_of_day } from "../../ui/time";
import { timeline_days, type TimelineEvent } from "../overview/summary";
import styles from "./ActivityTimeline.module.css";

/** Events grouped by day, newest first. */
export function ActivityTimeline({
  events,
  now,
  emptyLabel = "Nothing has happened yet.",
}: {
  events: readonly TimelineEvent[];
  now?: number;
  emptyLabel?: string;
}) {
  // "Today" is the day the timeline was first shown unless the caller says otherwise.
  const [shown_at] = useState(Date.now);
  const today = now ?? shown_at;
  const days = useMemo(() => timeline_days(events, today), [events, today]);
  if (events.length === 0) return <p className="lx-muted">{emptyLabel}</p>;
  return (
    <div className={styles.timeline}>
      {days.map((day) => (
        <section key={day.key} className={styles.day} aria-label={day.heading}>
          <h3 className={styles.heading}>{day.heading}</h3>
          <ol className={styles.events}>
            {day.events.map((event) => (
              <li key={event.id} className={styles.event}>
                <span className={cx(styles.dot, styles[event.tone ?? "neutral"])} aria-hidden="true" />
                <span className={styles.title}>{event.title}</span>
                {event.meta && <span className={cx(styles.meta, "lx-engraved")}>{event.meta}</span>}
                <time className={styles.time} dateTime={event.at}>
                  {format_time_of_day(event.at)}
                </time>
              </li>
            ))}
          </ol>
        </section>
      ))}
    </div>
  );
}
