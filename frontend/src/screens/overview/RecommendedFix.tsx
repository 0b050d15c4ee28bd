import { useNavigate } from "react-router";
import { GRAPH_ROUTES } from "../../contract/routes";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import type { RankedFix } from "../../model/types";
import { page_href } from "../../shell/page_paths";
import { Button, InlineError } from "../../ui/atoms";
import { ScoreDelta } from "../shared/ScoreDelta";
import styles from "./Overview.module.css";

/** The body that starts a fix as a tracked action. */
export function start_body(fix: Pick<RankedFix, "id" | "kind" | "title" | "delta">) {
  return { fixId: fix.id, kind: fix.kind, title: fix.title, estimatedDelta: fix.delta };
}

/** The first fix of the ranking, with its estimated effect and a way to start it. */
export function RecommendedFix({
  fix,
  score,
  started,
  on_started,
}: {
  fix: RankedFix;
  score: number;
  /** Started while this page is shown: the button then reads "Started" and stays disabled. */
  started: boolean;
  on_started: (id: string) => void;
}) {
  const navigate = useNavigate();
  const start = useApiMutation({
    route: GRAPH_ROUTES.startAction,
    request: (body: ReturnType<typeof start_body>) => ({ body }),
    record: (body) => `fix:${body.fixId}`,
    invalidates: [QUERY_KEYS.actions],
  });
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
          <Button
            variant="primary"
            loading={start.isPending}
            disabled={started}
            onClick={() => start.mutate(start_body(fix), { onSuccess: () => on_started(fix.id) })}
          >
            {started ? "Started" : "Start fix"}
          </Button>
        </div>
        {start.isError && <InlineError>{error_message(start.error)}</InlineError>}
      </div>
    </section>
  );
}
