import { queryOptions, useQuery } from "@tanstack/react-query";
import { useId, useState, type FormEvent } from "react";
import type { Broker, Removal } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { Badge, Button, EmptyState, InlineError, cx } from "../../ui/atoms";
import { Field } from "../../ui/controls";
import { is_openable_url, open_external } from "../../ui/external";
import { useKeptFocus } from "../../ui/focus";
import { format_date, format_relative } from "../../ui/time";
import shared from "../feature.module.css";
import {
  MOVE_WORDS,
  REMOVAL_BADGES,
  is_due,
  jurisdiction_words,
  removal_moves,
  removal_sentence,
  removal_source,
  type RemovalMove,
} from "./reborn_rules";
import styles from "./RebornPage.module.css";

const reborn_queries = {
  // The catalogue of brokers changes only with the server's release: read once per session.
  brokers: () =>
    queryOptions({
      queryKey: QUERY_KEYS.brokers,
      queryFn: async () => (await api_call(FEATURE_ROUTES.brokers)).brokers,
      staleTime: Infinity,
    }),
  removals: () => queryOptions({ queryKey: QUERY_KEYS.removals, queryFn: () => api_call(FEATURE_ROUTES.removals) }),
};

const TIME_WORDS = { relative: (t: string) => format_relative(t), date: (t: string) => format_date(t) };

function RemovalCard({ removal }: { removal: Removal }) {
  // Due is judged against the moment the card was first shown, so a card does not change under the user.
  const [shown_at] = useState(() => Date.now());
  const due = is_due(removal, shown_at);
  const change = useApiMutation({
    route: FEATURE_ROUTES.updateRemoval,
    request: (move: RemovalMove) => ({ params: { id: removal.id }, body: { status: MOVE_WORDS[move].status } }),
    record: () => `removal:${removal.id}`,
    invalidates: [QUERY_KEYS.removals, QUERY_KEYS.watchEvents],
  });
  const remove = useApiMutation({
    route: FEATURE_ROUTES.deleteRemoval,
    request: () => ({ params: { id: removal.id } }),
    record: () => `removal:${removal.id}`,
    invalidates: [QUERY_KEYS.removals],
  });
  // A change of status moves the card and swaps its buttons; the focus stays with the card.
  const focus = useKeptFocus<HTMLLIElement>(`removal:${removal.id}`);
  const badge = REMOVAL_BADGES[removal.status];
  const failure = change.error ?? remove.error;
  return (
    <li
      {...focus.props}
      className={cx(shared.card, shared.kept, removal.status === "reappeared" && shared.cardExposed)}
    >
      <div className={shared.badges}>
        <Badge tone={badge.tone}>{badge.label}</Badge>
        {due && <Badge tone="attention">Check again now</Badge>}
      </div>
      <div>
        <div className={shared.cardTitle}>{removal.label}</div>
        <div className={shared.line}>{removal_source(removal)}</div>
      </div>
      <p className="lx-muted">{removal_sentence(removal, TIME_WORDS)}</p>
      <div className={shared.buttons}>
        {removal.broker && is_openable_url(removal.broker.optOutUrl) && (
          <Button size="small" onClick={() => void open_external(removal.broker!.optOutUrl)}>
            Open opt-out page
          </Button>
        )}
        {removal_moves(removal.status, due).map((move) => (
          <Button
            key={move}
            size="small"
            loading={change.isPending && change.variables === move}
            onClick={() => {
              focus.keep();
              change.mutate(move);
            }}
          >
            {MOVE_WORDS[move].label}
          </Button>
        ))}
        <button type="button" className="lx-link-button" onClick={() => remove.mutate()}>
          Delete
        </button>
      </div>
      {failure && <InlineError>{error_message(failure)}</InlineError>}
    </li>
  );
}

function AddRemoval({ brokers }: { brokers: readonly Broker[] }) {
  const where_id = useId();
  const [broker, set_broker] = useState("");
  const [label, set_label] = useState("");
  const add = useApiMutation({
    route: FEATURE_ROUTES.createRemoval,
    request: (body: { brokerId: string | null; label: string }) => ({ body }),
    invalidates: [QUERY_KEYS.removals],
  });
  function submit(event: FormEvent) {
    event.preventDefault();
    if (!label.trim()) return;
    add.mutate({ brokerId: broker === "" ? null : broker, label: label.trim() }, { onSuccess: () => set_label("") });
  }
  return (
    <section className="lx-section" aria-labelledby="reborn-add">
      <h2 id="reborn-add">Add a removal</h2>
      <form className={cx("lx-panel", styles.add)} onSubmit={submit}>
        <div className={styles.where}>
          <label className={shared.controlLabel} htmlFor={where_id}>
            Where
          </label>
          <select id={where_id} className={styles.select} value={broker} onChange={(e) => set_broker(e.target.value)}>
            <option value="">Somewhere else (old profile, forum, site)</option>
            {brokers.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </div>
        <Field
          label="What should be removed"
          placeholder="Listing with my old address"
          maxLength={160}
          value={label}
          onChange={(e) => set_label(e.target.value)}
        />
        <Button
          type="submit"
          variant="primary"
          className={styles.addButton}
          disabled={!label.trim()}
          loading={add.isPending}
        >
          Add removal
        </Button>
      </form>
      {add.isError && <InlineError>{error_message(add.error)}</InlineError>}
    </section>
  );
}

export default function RebornPage() {
  const brokers = useQuery(reborn_queries.brokers());
  const removals = useQuery(reborn_queries.removals());
  const stats = removals.data?.stats;
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Reborn</h1>
          <p>
            Remove yourself from people-search sites and old profiles, and notice when a listing comes back. Lomarin
            guides and tracks each request; you submit it on the site itself.
          </p>
        </div>
      </header>
      {stats && (
        <div className={shared.figures}>
          <div className={shared.figure}>
            <span className={shared.figureValue}>{stats.active}</span>
            <span className={shared.figureLabel}>In progress</span>
          </div>
          <div className={shared.figure}>
            <span className={cx(shared.figureValue, shared.figureGreen)}>{stats.removed}</span>
            <span className={shared.figureLabel}>Removed</span>
          </div>
          <div className={shared.figure}>
            <span className={cx(shared.figureValue, stats.reappeared > 0 && shared.figureRed)}>{stats.reappeared}</span>
            <span className={shared.figureLabel}>Came back</span>
          </div>
          <div className={shared.figure}>
            <span className={shared.figureValue}>{stats.dueForRecheck}</span>
            <span className={shared.figureLabel}>To check again</span>
          </div>
        </div>
      )}
      <AddRemoval brokers={brokers.data ?? []} />
      <section className="lx-section" aria-labelledby="reborn-removals">
        <h2 id="reborn-removals">Your removals</h2>
        <QueryState
          query={removals}
          skeleton_height={120}
          empty={{
            when: (data) => data.removals.length === 0,
            show: (
              <div className="lx-panel">
                <EmptyState
                  title="No removals yet"
                  description="Start with the people-search sites that show your name or address."
                />
              </div>
            ),
          }}
        >
          {(data) => (
            <ul className={shared.cards} aria-label="Your removals">
              {data.removals.map((removal) => (
                <RemovalCard key={removal.id} removal={removal} />
              ))}
            </ul>
          )}
        </QueryState>
      </section>
      <section className="lx-section" aria-labelledby="reborn-brokers">
        <h2 id="reborn-brokers">People-search sites</h2>
        <QueryState query={brokers} skeleton_height={200}>
          {(list) => (
            <div className="lx-panel">
              <table className={shared.table}>
                <thead>
                  <tr>
                    <th scope="col">Site</th>
                    <th scope="col">Where</th>
                    <th scope="col">How to opt out</th>
                    <th scope="col">Re-check</th>
                    <th scope="col">
                      <span className="lx-visually-hidden">Opt-out page</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {list.map((broker) => (
                    <tr key={broker.id}>
                      <td className={shared.cardTitle}>{broker.name}</td>
                      <td>{jurisdiction_words(broker.jurisdictions)}</td>
                      <td className="lx-muted">{broker.instructions}</td>
                      <td className={styles.nowrap}>{broker.recheckDays} days</td>
                      <td>
                        {is_openable_url(broker.optOutUrl) && (
                          <button
                            type="button"
                            className="lx-link-button"
                            onClick={() => void open_external(broker.optOutUrl)}
                          >
                            Open
                          </button>
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </QueryState>
      </section>
    </div>
  );
}
