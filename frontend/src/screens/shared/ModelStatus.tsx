import { error_message } from "../../data/messages";
import styles from "./ModelStatus.module.css";

/**
 * A quiet mark that what the screen shows is being worked out again (a new lens, new graph data).
 * Always in the page, so the change is announced and nothing moves when it appears.
 */
export function Updating({ active }: { active: boolean }) {
  return (
    <span className={styles.updating} role="status">
      {active ? "Updating…" : ""}
    </span>
  );
}

/**
 * A background refresh that failed while the screen still shows what was loaded before: the
 * screen keeps it, says so quietly and offers to try again.
 */
export function RefreshNotice({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <p className={styles.notice} role="status">
      <span>Couldn’t refresh, so this may be out of date. {error_message(error)}</span>
      <button type="button" className="lx-link-button" onClick={onRetry}>
        Try again
      </button>
    </p>
  );
}
