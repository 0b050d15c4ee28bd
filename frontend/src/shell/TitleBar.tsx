import { Minus, Square, X } from "lucide-react";
import type { MouseEvent } from "react";
import { useAuthStatus, useLatestScan, useRelayPeers, useWatchSettings } from "../data/hooks";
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

type PillState = "active" | "ok" | "attention" | "idle";

const STATE_CLASS: Record<PillState, string | undefined> = {
  active: styles.stateActive,
  ok: styles.stateOk,
  attention: styles.stateAttention,
  idle: styles.stateIdle,
};

function Pill({ state, children }: { state: PillState; children: string }) {
  return (
    <li className={cx(styles.pill, STATE_CLASS[state])} data-state={state}>
      <span className={styles.dot} aria-hidden="true" />
      {children}
    </li>
  );
}

export function relay_pill_text(count: number): string {
  if (count === 0) return "Relay is not set up";
  return `Relay: ${count} ${count === 1 ? "connection" : "connections"}`;
}

/** Scan, Watch and Relay state while signed in; a pill whose data is not loaded is left out. */
export function StatusPills() {
  const scan = useLatestScan();
  const watch = useWatchSettings();
  const relay = useRelayPeers();
  const scanning = scan.data && (scan.data.status === "queued" || scan.data.status === "running");
  return (
    <ul className={styles.pills} aria-label="Status">
      {scanning && <Pill state="active">Scanning your profiles</Pill>}
      {watch.data &&
        (watch.data.boosted ? (
          <Pill state="attention">Watch: hourly (Lock)</Pill>
        ) : watch.data.enabled ? (
          <Pill state="ok">Watch is on</Pill>
        ) : (
          <Pill state="idle">Watch is off</Pill>
        ))}
      {relay.data && (
        <Pill state={relay.data.peers.length === 0 ? "idle" : "ok"}>{relay_pill_text(relay.data.peers.length)}</Pill>
      )}
    </ul>
  );
}

/** The bar's pills while signed in; a fault in them leaves the bar without pills. */
function SignedInPills() {
  const auth = useAuthStatus();
  if (!auth.data?.signedIn) return null;
  return (
    <FaultBoundary fallback={() => null}>
      <StatusPills />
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
