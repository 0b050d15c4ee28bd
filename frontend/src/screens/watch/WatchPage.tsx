import { useQuery } from "@tanstack/react-query";
import type { WatchEvent, WatchSettings } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { status_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { Badge, Button, EmptyState, InlineError, cx } from "../../ui/atoms";
import { SegmentedControl } from "../../ui/controls";
import { format_date_time, format_relative } from "../../ui/time";
import shared from "../feature.module.css";
import { watch_events_query } from "./queries";
import { interval_choices, interval_word, monitoring_line, shown_interval } from "./watch_rules";
import styles from "./WatchPage.module.css";

function Monitoring({ settings }: { settings: WatchSettings }) {
  const update = useApiMutation({
    route: FEATURE_ROUTES.updateWatchSettings,
    request: (body: { enabled?: boolean; intervalHours?: number }) => ({ body }),
    record: () => "watch.settings",
    apply: (client, reply) => client.setQueryData(QUERY_KEYS.watchSettings, reply),
  });
  const run = useApiMutation({
    route: FEATURE_ROUTES.watchRunNow,
    request: () => ({}),
    invalidates: [QUERY_KEYS.scan, QUERY_KEYS.watchEvents, QUERY_KEYS.watchSettings],
  });
  const choices = interval_choices(settings.minIntervalHours);
  const shown = String(shown_interval(settings));
  return (
    <div className="lx-stack">
      <div className={shared.controls}>
        <div className={shared.control}>
          <span className={shared.controlLabel}>Monitoring</span>
          <SegmentedControl
            label="Monitoring"
            options={[
              { value: "off", label: "Off" },
              { value: "on", label: "On" },
            ]}
            value={settings.enabled ? "on" : "off"}
            onChange={(value) => update.mutate({ enabled: value === "on" })}
          />
        </div>
        <div className={shared.control}>
          <span className={shared.controlLabel}>How often</span>
          <SegmentedControl
            label="How often"
            options={choices.map((hours) => ({ value: String(hours), label: interval_word(hours) }))}
            value={shown}
            onChange={(value) => update.mutate({ intervalHours: Number(value) })}
          />
        </div>
        <Button onClick={() => run.mutate()} loading={run.isPending}>
          Scan now
        </Button>
      </div>
      <p className={shared.line}>{monitoring_line(settings, (time) => format_relative(time))}</p>
      {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
      {run.isError && <InlineError>{error_message(run.error)}</InlineError>}
    </div>
  );
}

function FeedEntry({ event }: { event: WatchEvent }) {
  return (
    <li className={cx(styles.entry, event.read && styles.read)}>
      <span
        className={cx(
          styles.dot,
          event.severity === "exposed" && styles.dotExposed,
          event.severity === "attention" && styles.dotAttention,
        )}
        aria-hidden="true"
      />
      <div className="lx-grow">
        <div className={styles.title}>{event.title}</div>
        {event.detail && <div className={styles.detail}>{event.detail}</div>}
      </div>
      <time className={styles.when} dateTime={event.discoveredAt} title={format_date_time(event.discoveredAt)}>
        {format_relative(event.discoveredAt)}
      </time>
    </li>
  );
}

export default function WatchPage() {
  const settings = useQuery(status_queries.watch_settings());
  const events = useQuery(watch_events_query());
  const mark_read = useApiMutation({
    route: FEATURE_ROUTES.markWatchRead,
    request: () => ({ body: {} }),
    record: () => "watch.events",
    invalidates: [QUERY_KEYS.watchEvents],
  });
  const unread = events.data?.unread ?? 0;
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Watch</h1>
          <p>Lomarin re-scans your verified profiles and tells you when something new about you becomes public.</p>
        </div>
      </header>

      <section className="lx-section lx-panel" aria-labelledby="watch-monitoring">
        <div className={shared.sectionHead}>
          <h2 id="watch-monitoring">
            Monitoring
            {settings.data?.boosted && <Badge tone="attention">Boosted by Lock</Badge>}
          </h2>
        </div>
        <QueryState query={settings} skeleton_height={96}>
          {(data) => <Monitoring settings={data} />}
        </QueryState>
      </section>

      <section className="lx-section" aria-labelledby="watch-feed">
        <div className={shared.sectionHead}>
          <h2 id="watch-feed">What changed</h2>
          {unread > 0 && (
            <Button size="small" variant="ghost" loading={mark_read.isPending} onClick={() => mark_read.mutate()}>
              Mark all as read ({unread})
            </Button>
          )}
        </div>
        {mark_read.isError && <InlineError>{error_message(mark_read.error)}</InlineError>}
        <QueryState
          query={events}
          skeleton_height={240}
          empty={{
            when: (data) => data.events.length === 0,
            show: (
              <div className="lx-panel">
                <EmptyState
                  title="Nothing new yet"
                  description="After your next scan, new accounts, new links and anything that came back will appear here."
                />
              </div>
            ),
          }}
        >
          {(data) => (
            <div className={shared.listPanel}>
              <ul className="lx-list" aria-label="What changed">
                {data.events.map((event) => (
                  <FeedEntry key={event.id} event={event} />
                ))}
              </ul>
            </div>
          )}
        </QueryState>
      </section>
    </div>
  );
}
