import { Minus, Square, X } from "lucide-react";
import { lazy, Suspense, type MouseEvent } from "react";
import { useAuthStatus } from "../data/app_hooks";
import { cx, Mark } from "../ui/atoms";
import { FaultBoundary } from "./FaultBoundary";
import styles from "./TitleBar.module.css";
import { window_controls } from "./window_controls";

/** Pressing the main mouse button on a drag region moves the window; a double click does nothing. */
function drag(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || event.detail > 1) return;
  if (event.target !== event.currentTarget) return;
  window_controls.start_dragging();
}

/** The brand drags from anywhere on it, its mark and word mark included. */
function drag_brand(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || event.detail > 1) return;
  window_controls.start_dragging();
}

const StatusPills = lazy(() => import("./StatusPills"));

/** The bar's pills while signed in; a fault in them leaves the bar without pills. */
function SignedInPills() {
  const auth = useAuthStatus();
  if (!auth.data?.signedIn) return null;
  return (
    <FaultBoundary fallback={() => null}>
      <Suspense fallback={null}>
        <StatusPills />
      </Suspense>
    </FaultBoundary>
  );
}

/**
 * The window's own title bar. `bare` draws it without any data (no pills): the form that stands in
 * when the full bar fails, so the window can always be moved, minimised and closed.
 */
export function TitleBar({ bare = false }: { bare?: boolean }) {
  return (
    <header className={styles.bar} onMouseDown={drag}>
      <div className={styles.brand} onMouseDown={drag_brand}>
        <Mark size={18} decorative />
        <span className={styles.wordmark} aria-hidden="true">
          Lomarin
        </span>
      </div>
      <div className={styles.spacer} onMouseDown={drag} />
      {!bare && (
        <FaultBoundary fallback={() => null}>
          <SignedInPills />
        </FaultBoundary>
      )}
      <div className={styles.buttons}>
        <button
          type="button"
          className={styles.windowButton}
          aria-label="Minimize"
          title="Minimize"
          onClick={window_controls.minimize}
        >
          <Minus size={16} strokeWidth={1.5} />
        </button>
        <button
          type="button"
          className={styles.windowButton}
          aria-label="Maximize"
          title="Maximize"
          onClick={window_controls.toggle_maximize}
        >
          <Square size={13} strokeWidth={1.5} />
        </button>
        <button
          type="button"
          className={cx(styles.windowButton, styles.close)}
          aria-label="Close"
          title="Close"
          onClick={window_controls.close}
        >
          <X size={17} strokeWidth={1.5} />
        </button>
      </div>
    </header>
  );
}
