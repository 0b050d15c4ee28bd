import { useNavigate } from "react-router";
import { error_message } from "../../data/messages";
import type { RankedFix } from "../../model/types";
import { page_href } from "../../shell/page_paths";
import { Button, InlineError } from "../../ui/atoms";
import { ScoreDelta } from "../shared/ScoreDelta";
import styles from "./Overview.module.css";

/** Where starting the shown fix stands; the page owns the call, so it outlives a change of fix or lens. */
export interface FixStart {
  /** Started while this page is shown: the button then reads "Started" and stays disabled. */
  started: boolean;
  pending: boolean;
  /** The failure of the last try to start this fix, else null. */
  error: unknown;
  start: () => void;
}

/** The first fix of the ranking, with its estimated effect and a way to start it. */
export function RecommendedFix({ fix, score, start }: { fix: RankedFix; score: number; start: FixStart }) {
  const navigate = useNavigate();
  return (
    <section className={`lx-panel ${styles.recommended}`} aria-labelledby="recommended-fix">
      <div className={styles.recommendedText}>
        <h2 id="recommended-fix" className={styles.eyebrow}>
          Recommended fix
        </h2>
        <p className={styles.fixTitle}>{fix.title}</p>
        <ul className={styles.explanation}>
          {fix.explanation.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      </div>
      <div className={styles.recommendedSide}>
        <ScoreDelta before={score} after={Math.max(0, score - fix.delta)} />
        <div className="lx-row">
          <Button onClick={() => void navigate(page_href("fixes", { select: fix.id }))}>Simulate</Button>
          <Button variant="primary" loading={start.pending} disabled={start.started} onClick={start.start}>
            {start.started ? "Started" : "Start fix"}
          </Button>
        </div>
        {start.error !== null && <InlineError>{error_message(start.error)}</InlineError>}
      </div>
    </section>
  );
}
