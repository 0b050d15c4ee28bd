import { useLatestScan, useRelayPeers, useWatchSettings } from "../data/hooks";
import { cx } from "../ui/atoms";
import styles from "./TitleBar.module.css";

// The title bar's status pills. They read the account's data, so they load with it, after the
// first frame, rather than with the bar itself.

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

export default StatusPills;
