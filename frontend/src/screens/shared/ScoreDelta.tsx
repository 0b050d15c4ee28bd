import { cx } from "../../ui/atoms";
import { useCountUp } from "../../ui/motion";
import { score_change } from "../overview/summary";
import styles from "./ScoreDelta.module.css";

/** Score before, an arrow, the score after (counting to each new value) and the change. */
export function ScoreDelta({ before, after }: { before: number; after: number }) {
  const target = Math.round(after);
  const shown = useCountUp(target, 600);
  const change = score_change(before, after);
  return (
    <div className={styles.delta} role="group" aria-label="Estimated change">
      <span className={cx(styles.value, "lx-engraved")}>{Math.round(before)}</span>
      <span className={styles.arrow} aria-hidden="true" />
      <span className={cx(styles.value, "lx-engraved")}>{Math.round(shown)}</span>
      <span className={cx(styles.pill, styles[change.direction])} data-direction={change.direction}>
        {change.text}
      </span>
      <span className={styles.caption}>Lomarin estimate</span>
    </div>
  );
}
