import { useQuery } from "@tanstack/react-query";
import { useMemo, useRef, useState } from "react";
import type { GraphRecord, GraphSnapshotRecord } from "../../contract/records";
import { useGraphModel, useModelOf } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { graph_queries } from "../../data/queries";
import type { LensName, ScoreBreakdown } from "../../model/types";
import { Badge, Button, InlineError, Skeleton, cx } from "../../ui/atoms";
import { SegmentedControl, type SegmentOption } from "../../ui/controls";
import { LENS_OPTIONS } from "../shared/lens";
import { RefreshNotice, Updating } from "../shared/ModelStatus";
import { ScanControl } from "../shared/ScanControl";
import { filter_items, to_canvas_items, type ShowFilter } from "./canvas_items";
import { ExposureReplay } from "./ExposureReplay";
import styles from "./Graph.module.css";
import { GraphCanvas, useLayoutAhead } from "./GraphCanvas";
import { GraphInspector } from "./GraphInspector";

const SHOW_OPTIONS: readonly SegmentOption<ShowFilter>[] = [
  { value: "all", label: "Everything" },
  { value: "verified", label: "Confirmed only" },
  { value: "exposure", label: "On exposure paths" },
];

/** What the drawing of a saved scan can show under the chosen lens. */
interface SnapshotBreakdown {
  /** The breakdown of this scan under this lens; null while it is built, or when it failed. */
  breakdown: ScoreBreakdown | null;
  /** This scan's breakdown under an earlier lens, drawn (marked as updating) until the new one is ready. */
  earlier: ScoreBreakdown | null;
  /** The breakdown of this scan under this lens is being built. */
  building: boolean;
  /** Why it could not be built. */
  error: unknown;
  retry: () => void;
}

/** The breakdown of a saved scan's graph under a lens, computed off the page's thread. */
function useSnapshotBreakdown(snapshot: GraphSnapshotRecord | undefined, lens: LensName): SnapshotBreakdown {
  const record = useMemo<GraphRecord | undefined>(
    () => (snapshot ? { ...snapshot, lastScan: null } : undefined),
    [snapshot],
  );
  const built = useModelOf(record, lens);
  // Only a model of this scan counts: another scan's breakdown is never drawn over this one, and
  // one of an earlier lens only while the new lens's is built.
  const of_this_scan = record !== undefined && built.modelRecord === record ? (built.model?.breakdown ?? null) : null;
  const current = of_this_scan !== null && built.modelLens === lens;
  return {
    breakdown: current ? of_this_scan : null,
    earlier: current ? null : of_this_scan,
    building: record !== undefined && built.modelPending,
    error: built.modelError,
    retry: built.retryModel,
  };
}

/** A failure in place of what could not be shown, with a way to try again. */
function Failure({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <div className="lx-stack">
      <InlineError>{error_message(error)}</InlineError>
      <div>
        <Button size="small" onClick={onRetry}>
          Try again
        </Button>
      </div>
    </div>
  );
}

export default function GraphPage() {
  const [lens, set_lens] = useState<LensName>("persistent");
  const [filter, set_filter] = useState<ShowFilter>("all");
  const [selected, set_selected] = useState<string | null>(null);
  const [picked, set_picked] = useState<string | null>(null);
  const live = useGraphModel(lens);
  useLayoutAhead(live.data);
  const snapshots = useQuery(graph_queries.snapshots());
  const snapshot = useQuery({ ...graph_queries.snapshot(picked ?? ""), enabled: picked !== null });
  const snapshot_data = picked !== null ? snapshot.data : undefined;
  const saved = useSnapshotBreakdown(snapshot_data, lens);
  const workspace = useRef<HTMLDivElement>(null);

  const model = live.model;
  // A picked scan is drawn once its breakdown under this lens is ready; until then what was drawn
  // stays (its breakdown under the earlier lens, else the live graph), marked as updating.
  const snapshot_breakdown = saved.breakdown ?? saved.earlier;
  const drawn = useMemo(() => {
    if (!model) return null;
    const graph = snapshot_data && snapshot_breakdown ? snapshot_data : model.graph;
    const breakdown = snapshot_data && snapshot_breakdown ? snapshot_breakdown : model.breakdown;
    return filter_items(to_canvas_items(graph, breakdown.paths), graph, breakdown.paths, filter);
  }, [model, snapshot_data, snapshot_breakdown, filter]);
  const snapshot_updating =
    picked !== null && ((snapshot.isPending && snapshot.fetchStatus !== "idle") || saved.building);
  const updating = live.modelStale || snapshot_updating;

  const header = (
    <header className="lx-page-header">
      <div>
        <h1>Identity graph</h1>
        <p>
          How your verified accounts, handles and public details connect. Red links sit on your strongest exposure
          paths.
        </p>
      </div>
      <ScanControl />
    </header>
  );

  // A graph that could not be read, or whose model could not be built: the failure with a way to try
  // again, under the lens control (another lens may build, and this one may on a second try).
  const failed = live.isError && live.data === undefined;
  const live_failure = failed ? live.error : live.modelError;
  // The graph of the change the user made last is on screen once the model of the fetched graph is.
  const settling = live.data !== undefined && live.modelRecord !== live.data;

  const close_inspector = () => {
    // The node that was inspected takes the focus back, when it is still drawn.
    const node = workspace.current?.querySelector<SVGElement>(
      `svg [data-node="${CSS.escape(selected ?? "")}"][tabindex]`,
    );
    node?.focus();
    set_selected(null);
  };

  const graph = live.data;
  const inspecting =
    selected !== null && picked === null && graph !== undefined && graph.nodes.some((node) => node.id === selected);
  // A picked scan whose breakdown could not be built is not drawn at all: neither the live graph
  // nor its breakdown under another lens would be what the badge and the lens say.
  const snapshot_failure = picked !== null && snapshot_data !== undefined ? saved.error : null;
  let content;
  if (live_failure) {
    content = <Failure error={live_failure} onRetry={() => (failed ? void live.refetch() : live.retryModel())} />;
  } else if (snapshot_failure) {
    content = <Failure error={snapshot_failure} onRetry={saved.retry} />;
  } else if (!model || !drawn) {
    content = <Skeleton width="100%" height={560} />;
  } else {
    content = (
      <div className={cx(styles.workspace, inspecting && styles.withInspector)} ref={workspace}>
        <GraphCanvas
          label="Identity graph"
          nodes={drawn.nodes}
          edges={drawn.edges}
          selectedId={selected}
          onSelect={set_selected}
          interactive
          height={600}
        />
        {inspecting && <GraphInspector graph={graph} nodeId={selected} settling={settling} onClose={close_inspector} />}
      </div>
    );
  }

  const busy = !live_failure && (!model || !drawn || updating);
  return (
    <div className="lx-page" aria-busy={busy || undefined}>
      {header}
      {live.isError && live.data !== undefined && (
        <RefreshNotice error={live.error} onRetry={() => void live.refetch()} />
      )}
      <div className={styles.toolbar}>
        <SegmentedControl label="Observer lens" options={LENS_OPTIONS} value={lens} onChange={set_lens} />
        {!live_failure && <SegmentedControl label="Show" options={SHOW_OPTIONS} value={filter} onChange={set_filter} />}
        <Updating active={Boolean(model && drawn && updating)} />
        {picked !== null && (
          <span className="lx-row">
            <Badge tone="protected">Viewing an earlier scan</Badge>
            <button type="button" className="lx-link-button" onClick={() => set_picked(null)}>
              Back to now
            </button>
          </span>
        )}
      </div>
      {/* A scan that could not be read leaves the live graph drawn; the badge and this say so. */}
      {picked !== null && !live_failure && snapshot.isError && (
        <Failure error={snapshot.error} onRetry={() => void snapshot.refetch()} />
      )}
      {content}
      {snapshots.data && <ExposureReplay snapshots={snapshots.data} picked={picked} onPick={set_picked} />}
    </div>
  );
}
