import { useQueryClient } from "@tanstack/react-query";
import { GRAPH_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { useLatestScan } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { is_scanning } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { usePress } from "../../data/use_press";
import { Button, InlineError, type ButtonVariant } from "../../ui/atoms";
import { format_last_scan } from "../../ui/time";
import styles from "./ScanControl.module.css";

/** The scan button with the state of the latest scan beside it. */
export function ScanControl({ variant = "secondary" }: { variant?: ButtonVariant }) {
  const client = useQueryClient();
  const latest = useLatestScan();
  const start = usePress({
    run: async (press) => {
      const scan = await press.step(() => api_call(GRAPH_ROUTES.startScan));
      // The new scan replaces the cached one; the shared query then polls it.
      press.session.apply(() => client.setQueryData(QUERY_KEYS.scan, scan));
      return scan;
    },
  });
  const scan = latest.data ?? null;
  const scanning = is_scanning(scan);
  const line = scanning
    ? "Checking your verified profiles…"
    : !scan?.finishedAt
      ? "No scan yet"
      : `Last scan ${format_last_scan(scan.finishedAt)}`;
  return (
    <div className={styles.control}>
      <div className={styles.row}>
        <Button variant={variant} loading={scanning || start.isPending} onClick={() => start.mutate()}>
          {latest.data === null ? "Scan now" : "Scan again"}
        </Button>
        <span className={styles.line} aria-live="polite">
          {line}
        </span>
      </div>
      {start.isError && <InlineError>{error_message(start.error)}</InlineError>}
      {!start.isError && scan?.status === "failed" && <InlineError>Lomarin could not complete this scan.</InlineError>}
    </div>
  );
}
