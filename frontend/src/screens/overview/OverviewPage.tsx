import { useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { GRAPH_ROUTES } from "../../contract/routes";
import { useAccounts, useActions, useGraphModel, useLatestScan } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { is_scanning } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { start_action_body } from "../../data/requests";
import { describe_path } from "../../model/linkability";
import type { LensName, RankedFix } from "../../model/types";
import { page_href } from "../../shell/page_paths";
import { ApertureGauge } from "../../ui/ApertureGauge";
import { Badge, Button, EmptyState, InlineError, Skeleton, cx } from "../../ui/atoms";
import { SegmentedControl } from "../../ui/controls";
import { to_canvas_items } from "../graph/canvas_items";
import { GraphCanvas, useLayoutAhead } from "../graph/GraphCanvas";
import { ActivityTimeline } from "../shared/ActivityTimeline";
import { LENS_OPTIONS, SEVERITY_TONE, SEVERITY_WORD } from "../shared/lens";
import { PathRibbon } from "../shared/PathRibbon";
import { RefreshNotice, Updating } from "../shared/ModelStatus";
import { ScanControl } from "../shared/ScanControl";
import { ConnectionTiles } from "./ConnectionTiles";
import styles from "./Overview.module.css";
import { RecommendedFix } from "./RecommendedFix";
import {
  OVERVIEW_EVENT_LIMIT,
  action_events,
  newest_events,
  node_events,
  scan_events,
  status_summary,
} from "./summary";

const TONE_CLASS = { exposed: styles.exposed, attention: styles.attention, protected: styles.protected };

/** The home screen: how linkable the user is, the most useful fix, and what happened lately. */
export default function OverviewPage() {
  const navigate = useNavigate();
  const [lens, set_lens] = useState<LensName>("persistent");
  const [started, set_started] = useState<ReadonlySet<string>>(new Set());
  const graph = useGraphModel(lens);
  const accounts = useAccounts();
  const scan = useLatestScan();
  const actions = useActions();
  // Owned here rather than by the fix's panel, so a start in flight still marks its fix as
  // started when the lens or the graph changes meanwhile.
  const start_fix = useApiMutation({
    route: GRAPH_ROUTES.startAction,
    request: (fix: RankedFix) => ({ body: start_action_body(fix) }),
    record: (fix) => `fix:${fix.id}`,
    invalidates: [QUERY_KEYS.actions],
    apply: (_client, _reply, fix) => set_started((before) => new Set(before).add(fix.id)),
  });
  useLayoutAhead(graph.data);
  // Recent activity: each source is read once per change of its data, and the scan poll (every
  // 1.5 s while a scan runs) only merges the newest few again.
  const record = graph.model?.graph;
  const found = useMemo(() => (record ? node_events(record) : []), [record]);
  const scan_end = useMemo(() => scan_events(scan.data), [scan.data]);
  const completed = useMemo(() => action_events(actions.data ?? []), [actions.data]);
  const events = useMemo(
    () => newest_events([found, scan_end, completed], OVERVIEW_EVENT_LIMIT),
    [found, scan_end, completed],
  );
  // Made once per model, so the preview keeps its drawing across renders of this screen.
  const items = useMemo(
    () => (graph.model ? to_canvas_items(graph.model.graph, graph.model.breakdown.paths) : null),
    [graph.model],
  );

  const heading = <h1 className="lx-visually-hidden">Overview</h1>;
  // A failed refresh of a graph already shown keeps it on screen (see the notice below).
  if ((graph.isError && graph.data === undefined) || graph.modelError) {
    return (
      <div className="lx-page">
        {heading}
        <InlineError>{error_message(graph.error ?? graph.modelError)}</InlineError>
      </div>
    );
  }
  if (!graph.model || !items || accounts.isPending) {
    return (
      <div className="lx-page" aria-busy="true">
        {heading}
        <Skeleton width="100%" height={320} />
      </div>
    );
  }

  const { model } = graph;
  const refresh_failed = graph.isError ? (
    <RefreshNotice error={graph.error} onRetry={() => void graph.refetch()} />
  ) : null;
  const has_seed = model.graph.nodes.some((node) => node.kind === "account" && node.verification === "verified");
  if (!has_seed) {
    const has_account = (accounts.data?.length ?? 0) > 0;
    return (
      <div className="lx-page">
        {heading}
        {refresh_failed}
        <div className="lx-panel">
          {accounts.data === undefined ? (
            // Without the account list the page cannot tell which first step is the user's.
            <div className="lx-stack">
              <InlineError>{error_message(accounts.error)}</InlineError>
              <div>
                <Button onClick={() => void accounts.refetch()}>Try again</Button>
              </div>
            </div>
          ) : has_account ? (
            <EmptyState
              title="Map what connects to you"
              description="Your verified accounts are the starting points. A scan reads their public profiles and maps what links them together and to you. It takes about a minute."
              action={<ScanControl variant="primary" />}
            />
          ) : (
            <EmptyState
              title="Start with an account you own"
              description="Lomarin only maps identities you prove are yours. Verify a public profile: GitHub, Reddit, GitLab, DEV or Hacker News with a code in your bio, or Instagram, TikTok, X, YouTube, Twitch, Pinterest and Steam with one click in Lomarin for Chrome."
              action={
                <Button variant="primary" onClick={() => void navigate(page_href("accounts"))}>
                  Verify an account
                </Button>
              }
            />
          )}
        </div>
        <ConnectionTiles />
      </div>
    );
  }

  const { breakdown, fixes } = model;
  const summary = status_summary(breakdown, model.graph);
  const fix = fixes[0];
  const paths = breakdown.paths;
  const updating = graph.modelStale;
  const starting_this = start_fix.variables?.id === fix?.id;

  return (
    <div className="lx-page" aria-busy={updating || undefined}>
      {refresh_failed}
      <div className={styles.top}>
        <section className={cx("lx-panel", styles.status)} aria-labelledby="overview-headline">
          <div className={styles.gauge}>
            <ApertureGauge score={breakdown.score} scanning={is_scanning(scan.data)} size={300} />
          </div>
          <div className={styles.statusText}>
            <h1 id="overview-headline" className={cx(styles.headline, TONE_CLASS[summary.tone])}>
              {summary.headline}
            </h1>
            <p className={styles.score}>
              <span className={cx("lx-engraved", styles.scoreNumber)}>{breakdown.score}</span> linkability out of 100
            </p>
            <p className={styles.detail}>{summary.detail}</p>
            <div className={styles.lensRow}>
              <SegmentedControl label="Observer lens" options={LENS_OPTIONS} value={lens} onChange={set_lens} />
              <Updating active={updating} />
            </div>
            <p className={styles.caveat}>
              A Lomarin estimate of how easily public signals connect your identities — not a measure of anonymity.
            </p>
            <ScanControl />
          </div>
        </section>
        <section className={cx("lx-section", styles.preview)} aria-labelledby="overview-preview">
          <div className="lx-section-head">
            <h2 id="overview-preview">Identity graph</h2>
            <button type="button" className="lx-link-button" onClick={() => void navigate(page_href("graph"))}>
              Open graph
            </button>
          </div>
          <GraphCanvas
            label="Identity graph preview"
            nodes={items.nodes}
            edges={items.edges}
            height={320}
            onSelect={() => void navigate(page_href("graph"))}
          />
        </section>
      </div>

      {fix && (
        <RecommendedFix
          fix={fix}
          score={breakdown.score}
          start={{
            started: started.has(fix.id),
            pending: start_fix.isPending && starting_this,
            error: start_fix.isError && starting_this ? start_fix.error : null,
            start: () => start_fix.mutate(fix),
          }}
        />
      )}

      <ConnectionTiles />

      <div className={styles.bottom}>
        <section className="lx-section" aria-labelledby="overview-activity">
          <div className="lx-section-head">
            <h2 id="overview-activity">Recent activity</h2>
          </div>
          <ActivityTimeline events={events} emptyLabel="No new findings in the last two weeks." />
        </section>
        <section className="lx-section" aria-labelledby="overview-paths">
          <div className="lx-section-head">
            <h2 id="overview-paths">Exposure paths</h2>
            {paths.length > 0 && (
              <button type="button" className="lx-link-button" onClick={() => void navigate(page_href("paths"))}>
                See all {paths.length}
              </button>
            )}
          </div>
          {paths.length === 0 ? (
            <p className="lx-muted">No exposure paths under this lens.</p>
          ) : (
            <ul className="lx-list">
              {paths.slice(0, 3).map((path, index) => {
                const description = describe_path(model.identity, path);
                return (
                  <li key={`${index}:${path.id}`} className={styles.pathRow}>
                    <Badge tone={SEVERITY_TONE[path.severity]}>{SEVERITY_WORD[path.severity]}</Badge>
                    <div className={styles.pathBody}>
                      <p className="lx-muted">{description.summary}</p>
                      {description.steps.length > 0 && (
                        <PathRibbon
                          label={description.summary}
                          steps={description.steps}
                          severity={path.severity}
                          compact
                        />
                      )}
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
