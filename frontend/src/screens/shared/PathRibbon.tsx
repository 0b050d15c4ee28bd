import type { PathStep, Severity } from "../../model/types";
import { cx } from "../../ui/atoms";
import styles from "./PathRibbon.module.css";

const SEVERITY_CLASS: Record<Severity, string | undefined> = {
  critical: styles.exposed,
  high: styles.exposed,
  medium: styles.attention,
  low: styles.low,
};

const DELAY_CLASSES = [styles.d0, styles.d1, styles.d2, styles.d3, styles.d4, styles.d5, styles.d6, styles.d7];

/** How a path forms: node chips joined by links that name each relation. */
export function PathRibbon({
  label,
  steps,
  severity,
  compact = false,
}: {
  label: string;
  steps: readonly Pick<PathStep, "from" | "relation" | "to">[];
  severity: Severity;
  compact?: boolean;
}) {
  const first = steps[0];
  if (!first) return null;
  return (
    <ol className={cx(styles.ribbon, compact && styles.compact, SEVERITY_CLASS[severity])} aria-label={label}>
      <li className={styles.chip}>{first.from}</li>
      {steps.map((step, index) => (
        <li key={index} className={styles.step}>
          <span className={styles.link}>
            <span className={styles.relation}>{step.relation}</span>
            <span className={cx(styles.line, DELAY_CLASSES[Math.min(index, DELAY_CLASSES.length - 1)])} aria-hidden="true" />
          </span>
          <span className={styles.chip}>{step.to}</span>
        </li>
      ))}
    </ol>
  );
}
