import { useQueryClient } from "@tanstack/react-query";
import { memo, useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { GRAPH_ROUTES } from "../../contract/routes";
import type { Action } from "../../contract/records";
import { api_call } from "../../data/api";
import { useActions, useGraphModel, useLatestScan } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import { usePress } from "../../data/use_press";
import { start_action_body } from "../../data/requests";
import { list_fixes } from "../../model/linkability";
import type { SimulationSummary } from "../../model/jobs";
import type { GraphModel, RankedFix } from "../../model/types";
import { useProgressiveCount } from "../shared/useProgressiveCount";
import { useModelJob } from "../shared/useModelJob";
import type { FixesQuery, PageProps } from "../../shell/page_paths";
import { ApertureGauge } from "../../ui/ApertureGauge";
import { Badge, Button, EmptyState, InlineError, Skeleton, cx } from "../../ui/atoms";
import { useKeptFocus } from "../../ui/focus";
import { to_canvas_items } from "../graph/canvas_items";
import { GraphCanvas } from "../graph/GraphCanvas";
import { RefreshNotice, Updating } from "../shared/ModelStatus";
import { ScoreDelta } from "../shared/ScoreDelta";
import styles from "./Fixes.module.css";
import {
  DONE_LIMIT,
  DONE_PROGRESS,
  EFFORT_WORD,
  distinct_paths,
  done_progress,
  selected_fixes,
  selection_actions,
  start_label,
} from "./logic";

/** One ranked fix; the whole row toggles it. Rows redraw only when their own tick changes. */
const FixRow = memo(function FixRow({
  fix,
  index,
  checked,
  onToggle,
}: {
  fix: RankedFix;
  index: number;
  checked: boolean;
  onToggle: (id: string) => void;
}) {
  const id = `fix-${index}`;
  return (
    <li className={cx(styles.fixRow, checked && styles.fixSelected)} onClick={() => onToggle(fix.id)}>
      <input
        id={id}
        type="checkbox"
        className={styles.check}
        checked={checked}
        onChange={() => onToggle(fix.id)}
        onClick={(event) => event.stopPropagation()}
      />
      <span className={cx("lx-engraved", styles.rank)}>{index + 1}</span>
      <div className={styles.fixText}>
        <label htmlFor={id} className={styles.fixTitle} onClick={(event) => event.stopPropagation()}>
          {fix.title}
        </label>
        <p className={styles.fixExplain}>{[...fix.explanation, EFFORT_WORD[fix.effort]].join(" · ")}</p>
      </div>
      <span className={cx("lx-engraved", styles.fixDelta)}>
        {"\u2212"}
        {fix.delta}
      </span>
    </li>
  );
});

/** The simulation of no change: the live breakdown. */
function unchanged(model: GraphModel): SimulationSummary {
  return { after: model.breakdown, brokenPaths: [], weakenedCount: 0, changedEdgeIds: [] };
}

function Simulator({
  model,
  selection,
  drawing,
  onStarted,
  onClear,
}: {
  model: GraphModel;
  selection: ReadonlySet<string>;
  /** Whether the simulated graph is drawn yet (it waits for the list of fixes, see below). */
  drawing: boolean;
  onStarted: () => void;
  onClear: () => void;
}) {
  const client = useQueryClient();
  const chosen = useMemo(() => selected_fixes(model.fixes, selection), [model, selection]);
  // The simulation runs off the page's thread; nothing selected needs none.
  const job = useMemo(
    () =>
      chosen.length === 0
        ? null
        : {
            kind: "simulate" as const,
            record: model.graph,
            lens: "persistent" as const,
            actions: selection_actions(chosen),
          },
    [model, chosen],
  );
  const run = useModelJob(job);
  // The simulation of no change, made once per model so the drawing's items hold between renders.
  const still = useMemo(() => unchanged(model), [model]);
  // While a new simulation runs, the drawing and the scores keep the last one (the outcome lines
  // say it is being worked out); a failed one falls back to no change and says why.
  const [last, set_last] = useState<SimulationSummary | null>(null);
  if (run.result !== null && run.result !== last) set_last(run.result);
  const simulation: SimulationSummary =
    job === null ? still : (run.result ?? (run.pending && last !== null ? last : still));
  const items = useMemo(
    () => (drawing ? to_canvas_items(model.graph, simulation.after.paths, new Set(simulation.changedEdgeIds)) : null),
    [drawing, model, simulation],
  );
  const broken = distinct_paths(simulation.brokenPaths);
  const before = model.breakdown.score;
  const after = simulation.after.score;

  // Fixes already started by a start that failed later on: trying again sends only the rest.
  const started = useRef(new Set<string>());

  // Started one after another; a failure keeps the ones before it and the selection. Each start
  // is a step of the press, so none is sent once the session it was asked in has ended.
  const begin = usePress({
    run: async (press) => {
      try {
        for (const fix of chosen) {
          if (started.current.has(fix.id)) continue;
          await press.step(() => api_call(GRAPH_ROUTES.startAction, { body: start_action_body(fix) }));
          started.current.add(fix.id);
        }
        started.current.clear();
      } finally {
        // What was started is the account's: its list is read again while the session lasts.
        press.session.apply(() => void client.invalidateQueries({ queryKey: QUERY_KEYS.actions }));
      }
    },
    done: onStarted,
  });
  const starting = begin.isPending;
  const error = begin.error;

  return (
    <aside
      className={cx("lx-panel", styles.simulator)}
      aria-labelledby="simulation-heading"
      aria-busy={run.pending || undefined}
    >
      <h2 id="simulation-heading">Simulation</h2>
      <div className={styles.simGauge}>
        <ApertureGauge score={before} ghost={after} size={220} />
      </div>
      <ScoreDelta before={before} after={after} />
      {chosen.length === 0 ? (
        <p className="lx-muted">Select fixes on the left to see what they would change.</p>
      ) : run.pending ? (
        <p className={cx("lx-muted", styles.outcomes)} role="status">
          Simulating…
        </p>
      ) : run.failed ? (
        <div className={styles.outcomes}>
          <InlineError>{error_message(run.error)}</InlineError>
        </div>
      ) : (
        <ul className={styles.outcomes}>
          <li>
            <Badge tone="verified">{broken}</Badge> exposure {broken === 1 ? "path breaks" : "paths break"}
          </li>
          <li>
            <Badge tone="protected">{simulation.weakenedCount}</Badge>{" "}
            {simulation.weakenedCount === 1 ? "path weakens" : "paths weaken"}
          </li>
          <li>
            <Badge>{simulation.changedEdgeIds.length}</Badge>{" "}
            {simulation.changedEdgeIds.length === 1 ? "link changes" : "links change"}
          </li>
        </ul>
      )}
      {items ? (
        <GraphCanvas label="Simulated graph" nodes={items.nodes} edges={items.edges} height={260} />
      ) : (
        <div className={styles.drawingSpace} />
      )}
      {error !== null && <InlineError>{error_message(error)}</InlineError>}
      <div className="lx-row">
        <Button variant="primary" disabled={chosen.length === 0} loading={starting} onClick={() => begin.mutate()}>
          {start_label(chosen.length)}
        </Button>
        <Button variant="ghost" disabled={chosen.length === 0} onClick={onClear}>
          Clear
        </Button>
      </div>
      <p className={styles.caveat}>
        Estimated with Lomarin’s linkability model. Real-world results depend on how the change is made.
      </p>
    </aside>
  );
}

/** An action's row: when its status moves it to the other list, the focus goes with it. */
function ActionRow({ id, children }: { id: string; children: (keep: () => void) => ReactNode }) {
  const focus = useKeptFocus<HTMLLIElement>(`action:${id}`);
  return (
    <li {...focus.props} className={styles.actionRow}>
      {children(focus.keep)}
    </li>
  );
}

const NO_CANDIDATES: ReadonlySet<string> = new Set();

function ActionProgress({ model, actions }: { model: GraphModel; actions: readonly Action[] }) {
  const scan = useLatestScan();
  const update = useApiMutation({
    route: GRAPH_ROUTES.updateAction,
    request: ({ id, status }: { id: string; status: "completed" | "dismissed" | "in_progress" }) => ({
      params: { id },
      body: { status },
    }),
    record: ({ id }) => `action:${id}`,
    invalidates: [QUERY_KEYS.actions],
  });
  const in_progress = actions.filter((action) => action.status === "in_progress");
  const done = actions.filter((action) => action.status === "completed").slice(0, DONE_LIMIT);
  // Every candidate fix of the live graph is generated only when a done action needs checking
  // against them: on a large graph that is real work on the page's thread as the screen opens.
  const checking = done.length > 0;
  const candidates = useMemo(
    () => (checking ? new Set(list_fixes(model.identity).map((fix) => fix.id)) : NO_CANDIDATES),
    [model, checking],
  );
  // A failed status change leaves the row where it was and says so in that row.
  const set_status = (id: string, status: "completed" | "dismissed" | "in_progress") => update.mutate({ id, status });
  const title = (action: Action) => (
    <div className="lx-grow">
      <div>{action.title}</div>
      {update.isError && update.variables?.id === action.id && <InlineError>{error_message(update.error)}</InlineError>}
    </div>
  );
  return (
    <>
      {in_progress.length > 0 && (
        <section className="lx-section" aria-labelledby="in-progress">
          <div>
            <h2 id="in-progress">In progress</h2>
            <p className="lx-muted">
              When you’ve made a change, mark it done. The next scan checks whether the exposure is gone and updates
              your score.
            </p>
          </div>
          <ul className="lx-list">
            {in_progress.map((action) => (
              <ActionRow key={action.id} id={action.id}>
                {(keep) => (
                  <>
                    {title(action)}
                    <Button
                      size="small"
                      onClick={() => {
                        keep();
                        set_status(action.id, "completed");
                      }}
                    >
                      Mark done
                    </Button>
                    <Button size="small" variant="ghost" onClick={() => set_status(action.id, "dismissed")}>
                      Remove
                    </Button>
                  </>
                )}
              </ActionRow>
            ))}
          </ul>
        </section>
      )}
      {done.length > 0 && (
        <section className="lx-section" aria-labelledby="done">
          <div>
            <h2 id="done">Done</h2>
            <p className="lx-muted">Each scan checks whether the exposure behind a fix is really gone.</p>
          </div>
          <ul className="lx-list">
            {done.map((action) => {
              const progress = done_progress(action, scan.data, candidates);
              return (
                <ActionRow key={action.id} id={action.id}>
                  {(keep) => (
                    <>
                      {title(action)}
                      <Badge tone={DONE_PROGRESS[progress].tone}>{DONE_PROGRESS[progress].text}</Badge>
                      {progress === "still_found" && (
                        <Button
                          size="small"
                          variant="ghost"
                          onClick={() => {
                            keep();
                            set_status(action.id, "in_progress");
                          }}
                        >
                          Work on it again
                        </Button>
                      )}
                    </>
                  )}
                </ActionRow>
              );
            })}
          </ul>
        </section>
      )}
    </>
  );
}

export default function FixesPage({ query }: PageProps<FixesQuery>) {
  // Taken from the address once, when the screen opens.
  const [selection, set_selection] = useState<ReadonlySet<string>>(() => new Set(query.select ? [query.select] : []));
  const graph = useGraphModel("persistent");
  const actions = useActions();
  const model = graph.model;
  // A new model keeps the rows already shown (the list does not shrink under the reader's scroll);
  // only more rows than before come in batches.
  const shown_count = useProgressiveCount(model?.fixes.length ?? 0, model === null);
  // The simulated graph is drawn once the list is complete: on a large graph both together would
  // hold up the first tick for seconds. Once drawn it stays, also while a new model's rows come in.
  const [drawing, set_drawing] = useState(false);
  if (!drawing && model !== null && shown_count >= model.fixes.length) set_drawing(true);
  const toggle = useCallback(
    (id: string) =>
      set_selection((before) => {
        const next = new Set(before);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );

  const header = (
    <header className="lx-page-header">
      <div>
        <h1>Fixes and simulator</h1>
        <p>
          Fixes ranked by how much they reduce linkability. Select any combination to preview the result before you
          change anything.
        </p>
      </div>
      <Updating active={graph.modelStale} />
    </header>
  );

  // A failed refresh of a graph already shown keeps it on screen, with a notice.
  if ((graph.isError && graph.data === undefined) || graph.modelError) {
    return (
      <div className="lx-page">
        <h1 className="lx-visually-hidden">Fixes and simulator</h1>
        <InlineError>{error_message(graph.error ?? graph.modelError)}</InlineError>
      </div>
    );
  }
  if (!model) {
    return (
      <div className="lx-page" aria-busy="true">
        {header}
        <Skeleton width="100%" height={480} />
      </div>
    );
  }

  return (
    <div className="lx-page" aria-busy={graph.modelStale || undefined}>
      {header}
      {graph.isError && <RefreshNotice error={graph.error} onRetry={() => void graph.refetch()} />}
      {model.fixes.length === 0 ? (
        <div className="lx-panel">
          <EmptyState
            title="Nothing to fix right now"
            description="Lomarin found no changes that would reduce your linkability."
          />
        </div>
      ) : (
        <div className={styles.columns}>
          <ol className={styles.fixList} aria-label="Fixes">
            {model.fixes.slice(0, shown_count).map((fix, index) => (
              <FixRow key={fix.id} fix={fix} index={index} checked={selection.has(fix.id)} onToggle={toggle} />
            ))}
          </ol>
          <Simulator
            model={model}
            selection={selection}
            drawing={drawing}
            onStarted={() => set_selection(new Set())}
            onClear={() => set_selection(new Set())}
          />
        </div>
      )}
      <ActionProgress model={model} actions={actions.data ?? []} />
    </div>
  );
}
