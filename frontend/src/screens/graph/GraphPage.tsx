import { useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import type { GraphRecord, GraphSnapshotRecord } from "../../contract/records";
import { useGraphModel, useModelOf } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { graph_queries } from "../../data/queries";
import type { LensName, ScoreBreakdown } from "../../model/types";
import { Badge, InlineError, Skeleton } from "../../ui/atoms";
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

/** The breakdown of a saved scan's graph under a lens, computed off the page's thread. */
function useSnapshotBreakdown(snapshot: GraphSnapshotRecord | undefined, lens: LensName): ScoreBreakdown | null {
  const record = useMemo<GraphRecord | undefined>(
    () => (snapshot ? { ...snapshot, lastScan: null } : undefined),
    [snapshot],
  );
  // Under a new lens the snapshot's last breakdown stays until the new one is ready; another
  // snapshot's breakdown is never drawn over this one.
  const built = useModelOf(record, lens);
  return record !== undefined && built.modelRecord === record ? (built.model?.breakdown ?? null) : null;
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
  const snapshot_breakdown = useSnapshotBreakdown(snapshot_data, lens);

  const model = live.model;
  const drawn = useMemo(() => {
    if (!model) return null;
    const graph = snapshot_data && snapshot_breakdown ? snapshot_data : model.graph;
    const breakdown = snapshot_data && snapshot_breakdown ? snapshot_breakdown : model.breakdown;
    return filter_items(to_canvas_items(graph, breakdown.paths), graph, breakdown.paths, filter);
  }, [model, snapshot_data, snapshot_breakdown, filter]);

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

  // A failed refresh of a graph already shown keeps it on screen, with a notice.
  if ((live.isError && live.data === undefined) || live.modelError) {
    return (
      <div className="lx-page">
        <h1 className="lx-visually-hidden">Identity graph</h1>
        <InlineError>{error_message(live.error ?? live.modelError)}</InlineError>
      </div>
    );
  }
  if (!model || !drawn) {
    return (
      <div className="lx-page" aria-busy="true">
        {header}
        <Skeleton width="100%" height={560} />
      </div>
    );
  }

  const inspecting = selected !== null && picked === null && model.graph.nodes.some((node) => node.id === selected);
  return (
    <div className="lx-page" aria-busy={live.modelStale || undefined}>
      {header}
      {live.isError && <RefreshNotice error={live.error} onRetry={() => void live.refetch()} />}
      <div className={styles.toolbar}>
        <SegmentedControl label="Observer lens" options={LENS_OPTIONS} value={lens} onChange={set_lens} />
        <SegmentedControl label="Show" options={SHOW_OPTIONS} value={filter} onChange={set_filter} />
        <Updating active={live.modelStale} />
        {picked !== null && (
          <span className="lx-row">
            <Badge tone="protected">Viewing an earlier scan</Badge>
            <button type="button" className="lx-link-button" onClick={() => set_picked(null)}>
              Back to now
            </button>
          </span>
        )}
      </div>
      <div className={styles.workspace}>
        <GraphCanvas
          label="Identity graph"
          nodes={drawn.nodes}
          edges={drawn.edges}
          selectedId={selected}
          onSelect={set_selected}
          interactive
          height={600}
        />
        {inspecting && <GraphInspector graph={model.graph} nodeId={selected} onClose={() => set_selected(null)} />}
      </div>
      {snapshots.data && <ExposureReplay snapshots={snapshots.data} picked={picked} onPick={set_picked} />}
    </div>
  );
}
