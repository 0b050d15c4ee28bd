import { cx } from "../ui/atoms";
import shared from "./feature.module.css";

/** A thin horizontal bar filled to a fraction (0 to 1), drawn without style attributes. */
export function Bar({ fraction, label, attention = false }: { fraction: number; label?: string; attention?: boolean }) {
  const percent = Math.max(0, Math.min(1, fraction)) * 100;
  return (
    <svg
      className={shared.bar}
      viewBox="0 0 100 6"
      preserveAspectRatio="none"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <rect className={shared.barTrack} x={0} y={0} width={100} height={6} rx={3} />
      <rect
        className={cx(shared.barFill, attention && shared.barFillAttention)}
        x={0}
        y={0}
        width={percent}
        height={6}
        rx={3}
      />
    </svg>
  );
}
