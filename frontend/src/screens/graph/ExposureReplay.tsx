import type { GraphSnapshotSummary } from "../../contract/records";
import { format_date_time } from "../../ui/time";
import styles from "./Graph.module.css";

export function replay_caption(snapshot: Pick<GraphSnapshotSummary, "createdAt" | "score">): string {
  return `${format_date_time(snapshot.createdAt)}, linkability ${snapshot.score}`;
}

/**
 * A slider over the saved scans, oldest first; the newest position is the live graph. Hidden with
 * fewer than two snapshots.
 */
export function ExposureReplay({
  snapshots,
  picked,
  onPick,
}: {
  /** As the server lists them: newest first. */
  snapshots: readonly GraphSnapshotSummary[];
  picked: string | null;
  onPick: (id: string | null) => void;
}) {
  const ordered = [...snapshots].reverse();
  if (ordered.length < 2) return null;
  const last = ordered.length - 1;
  const picked_index = picked === null ? -1 : ordered.findIndex((snapshot) => snapshot.id === picked);
  const position = picked_index >= 0 ? picked_index : last;
  const caption = replay_caption(ordered[position]!);
  return (
    <section className={`lx-section ${styles.replay}`} aria-labelledby="exposure-replay">
      <h2 id="exposure-replay">Exposure replay</h2>
      <input
        type="range"
        className={styles.slider}
        min={0}
        max={last}
        step={1}
        value={position}
        aria-labelledby="exposure-replay"
        aria-valuetext={caption}
        onChange={(event) => {
          const index = Number(event.target.value);
          onPick(index >= last ? null : (ordered[index]?.id ?? null));
        }}
      />
      <p className="lx-muted">{caption}</p>
    </section>
  );
}
