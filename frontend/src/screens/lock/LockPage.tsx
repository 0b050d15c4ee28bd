import { queryOptions, useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate } from "react-router";
import type { Incident, IncidentStepStatus, LockStepKey } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { Badge, Button, InlineError, cx } from "../../ui/atoms";
import { open_external } from "../../ui/external";
import { format_date } from "../../ui/time";
import { Bar } from "../Bar";
import shared from "../feature.module.css";
import { lock_progress, lock_step, undo_label } from "./lock_plan";
import styles from "./LockPage.module.css";

/** The active incident, or null. */
const lock_query = () =>
  queryOptions({
    queryKey: QUERY_KEYS.lock,
    queryFn: async () => (await api_call(FEATURE_ROUTES.lockActive)).incident,
  });

function Start() {
  const [armed, set_armed] = useState(false);
  const start = useApiMutation({
    route: FEATURE_ROUTES.lockStart,
    request: () => ({}),
    record: () => "lock",
    apply: (client, incident) => client.setQueryData(QUERY_KEYS.lock, incident),
    invalidates: [QUERY_KEYS.watchSettings, QUERY_KEYS.scan],
  });
  return (
    <div className="lx-panel lx-stack">
      <p>
        Use Lock when something went wrong: your address was posted, an account was taken over, or private details
        leaked. It opens a step-by-step plan, runs a fresh scan and turns on hourly monitoring for a week.
      </p>
      <div className={shared.buttons}>
        {!armed ? (
          <Button variant="primary" onClick={() => set_armed(true)}>
            Something went wrong
          </Button>
        ) : (
          <>
            <Button variant="danger" autoFocus loading={start.isPending} onClick={() => start.mutate()}>
              Start Lock now
            </Button>
            <Button variant="ghost" onClick={() => set_armed(false)}>
              Cancel
            </Button>
          </>
        )}
      </div>
      {start.isError && <InlineError>{error_message(start.error)}</InlineError>}
    </div>
  );
}

function Step({
  incident,
  index,
  stepKey,
  status,
}: {
  incident: Incident;
  index: number;
  stepKey: LockStepKey;
  status: IncidentStepStatus;
}) {
  const navigate = useNavigate();
  const step = lock_step(stepKey);
  const update = useApiMutation({
    route: FEATURE_ROUTES.lockStep,
    request: (next: IncidentStepStatus) => ({ params: { id: incident.id, key: stepKey }, body: { status: next } }),
    record: () => "lock",
    apply: (client, reply) => client.setQueryData(QUERY_KEYS.lock, reply),
  });
  if (!step) return null;
  const handled = status !== "pending";
  return (
    <li className={cx(styles.step, handled && styles.handled)}>
      <span className={styles.number} aria-hidden="true">
        {index + 1}
      </span>
      <div className="lx-grow lx-stack">
        <div className={shared.cardTitle}>{step.title}</div>
        <p className="lx-muted">{step.text}</p>
        {step.action && (
          <div>
            <button
              type="button"
              className="lx-link-button"
              onClick={() => {
                const action = step.action!;
                if (action.kind === "route") void navigate(action.to);
                else void open_external(action.url);
              }}
            >
              {step.action.label}
            </button>
          </div>
        )}
        {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
      </div>
      <div className={shared.buttons}>
        {handled ? (
          <Button size="small" variant="ghost" loading={update.isPending} onClick={() => update.mutate("pending")}>
            {undo_label(status as "done" | "skipped")}
          </Button>
        ) : (
          <>
            <Button
              size="small"
              loading={update.isPending && update.variables === "done"}
              onClick={() => update.mutate("done")}
            >
              Done
            </Button>
            <Button
              size="small"
              variant="ghost"
              loading={update.isPending && update.variables === "skipped"}
              onClick={() => update.mutate("skipped")}
            >
              Skip
            </Button>
          </>
        )}
      </div>
    </li>
  );
}

function Plan({ incident }: { incident: Incident }) {
  const progress = lock_progress(incident);
  const finish = useApiMutation({
    route: FEATURE_ROUTES.lockFinish,
    request: (outcome: "completed" | "cancelled") => ({ params: { id: incident.id }, body: { outcome } }),
    record: () => "lock",
    apply: (cache) => cache.setQueryData(QUERY_KEYS.lock, null),
    invalidates: [QUERY_KEYS.watchSettings],
  });
  return (
    <>
      <section className="lx-section lx-panel" aria-labelledby="lock-progress">
        <div className={shared.sectionHead}>
          <h2 id="lock-progress">{progress.heading}</h2>
          <Badge tone="attention">Active since {format_date(incident.startedAt)}</Badge>
        </div>
        <Bar fraction={progress.fraction} label={progress.heading} />
        {incident.monitoringBoostUntil && (
          <p className={shared.line}>Hourly monitoring runs until {format_date(incident.monitoringBoostUntil)}.</p>
        )}
      </section>
      <ol className={styles.steps} aria-label="Steps">
        {incident.steps.map((step, index) => (
          <Step key={step.key} incident={incident} index={index} stepKey={step.key} status={step.status} />
        ))}
      </ol>
      <div className={shared.buttons}>
        <Button
          variant="primary"
          loading={finish.isPending && finish.variables === "completed"}
          onClick={() => finish.mutate("completed")}
        >
          I’m safe again — end Lock
        </Button>
        <Button
          variant="ghost"
          loading={finish.isPending && finish.variables === "cancelled"}
          onClick={() => finish.mutate("cancelled")}
        >
          Started by mistake
        </Button>
      </div>
      {finish.isError && <InlineError>{error_message(finish.error)}</InlineError>}
    </>
  );
}

export default function LockPage() {
  const incident = useQuery(lock_query());
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Lock</h1>
          <p>A calm, step-by-step plan for when your privacy was compromised.</p>
        </div>
      </header>
      <QueryState query={incident} skeleton_height={200}>
        {(data) => (data ? <Plan incident={data} /> : <Start />)}
      </QueryState>
    </div>
  );
}
