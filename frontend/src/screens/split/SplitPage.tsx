import { useQueryClient } from "@tanstack/react-query";
import { useId, useState, type FormEvent } from "react";
import type { GraphRecord, IdentityGroup, SeparationIntent } from "../../contract/records";
import { GRAPH_ROUTES } from "../../contract/routes";
import { CommandError } from "../../data/command";
import { useGraphModel } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { graph_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import type { ScoreBreakdown } from "../../model/types";
import { Badge, Button, InlineError, Skeleton, cx } from "../../ui/atoms";
import { Field, SegmentedControl } from "../../ui/controls";
import { useFocusOnMount, useReturnFocus } from "../../ui/focus";
import shared from "../feature.module.css";
import {
  delete_question,
  group_pairs,
  pair_badge,
  pair_intent,
  preflight_username,
  preflight_verdict,
  rules_to_send,
  SEPARATION_RULES_MAX,
  with_intent,
} from "./split_rules";
import styles from "./Split.module.css";

const REFRESH = [QUERY_KEYS.graph, QUERY_KEYS.groups] as const;

function GroupCard({ group, graph }: { group: IdentityGroup; graph: GraphRecord }) {
  const [mode, set_mode] = useState<"view" | "rename" | "delete">("view");
  const [name, set_name] = useState(group.name);
  const heading_id = useId();
  // Leaving the form or the question hands the focus back to the button that opened it.
  const rename_button = useReturnFocus<HTMLButtonElement>(mode === "rename");
  const delete_button = useReturnFocus<HTMLButtonElement>(mode === "delete");
  const members = graph.nodes.filter((node) => node.groupId === group.id && node.verification !== "dismissed");
  const rename = useApiMutation({
    route: GRAPH_ROUTES.updateGroup,
    request: (value: string) => ({ params: { id: group.id }, body: { name: value } }),
    record: () => `group:${group.id}`,
    invalidates: REFRESH,
  });
  const remove = useApiMutation({
    route: GRAPH_ROUTES.deleteGroup,
    request: () => ({ params: { id: group.id } }),
    record: () => `group:${group.id}`,
    invalidates: REFRESH,
  });

  function submit_rename(event: FormEvent) {
    event.preventDefault();
    if (!name.trim()) return;
    rename.mutate(name.trim(), { onSuccess: () => set_mode("view") });
  }

  return (
    <li className={shared.card} aria-labelledby={heading_id}>
      {mode === "rename" ? (
        <form className={styles.renameForm} onSubmit={submit_rename} aria-labelledby={heading_id}>
          <h3 id={heading_id} className="lx-visually-hidden">
            {group.name}
          </h3>
          <Field
            label="Group name"
            value={name}
            maxLength={40}
            autoFocus
            onChange={(event) => set_name(event.target.value)}
          />
          <div className={shared.buttons}>
            <Button type="submit" variant="primary" size="small" disabled={!name.trim()} loading={rename.isPending}>
              Save
            </Button>
            <Button
              variant="ghost"
              size="small"
              onClick={() => {
                set_name(group.name);
                rename.reset();
                set_mode("view");
              }}
            >
              Cancel
            </Button>
          </div>
          {rename.isError && <InlineError>{error_message(rename.error)}</InlineError>}
        </form>
      ) : (
        <h3 id={heading_id} className={shared.cardTitle}>
          {group.name}
        </h3>
      )}
      <p className={shared.line}>
        {members.length > 0 ? members.map((node) => node.label).join(", ") : "Nothing assigned yet"}
      </p>
      {mode === "view" && (
        <div className={shared.buttons}>
          <Button ref={rename_button} variant="ghost" size="small" onClick={() => set_mode("rename")}>
            Rename
          </Button>
          <Button ref={delete_button} variant="ghost" size="small" onClick={() => set_mode("delete")}>
            Delete
          </Button>
        </div>
      )}
      {mode === "delete" && (
        <div role="group" aria-label={`Delete ${group.name}`} className={styles.confirm}>
          <DeleteQuestion text={delete_question(group.name, members.length)} />
          <div className={shared.buttons}>
            <Button variant="danger" size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
              Delete group
            </Button>
            <Button
              variant="ghost"
              size="small"
              onClick={() => {
                remove.reset();
                set_mode("view");
              }}
            >
              Cancel
            </Button>
          </div>
          {remove.isError && <InlineError>{error_message(remove.error)}</InlineError>}
        </div>
      )}
    </li>
  );
}

function DeleteQuestion({ text }: { text: string }) {
  const ref = useFocusOnMount<HTMLParagraphElement>();
  return (
    <p ref={ref} tabIndex={-1} className={styles.focused}>
      {text}
    </p>
  );
}

function NewGroupForm() {
  const [name, set_name] = useState("");
  const create = useApiMutation({
    route: GRAPH_ROUTES.createGroup,
    request: (value: string) => ({ body: { name: value, kind: "custom" as const } }),
    invalidates: REFRESH,
  });
  return (
    <form
      className={shared.rowForm}
      onSubmit={(event) => {
        event.preventDefault();
        if (!name.trim()) return;
        create.mutate(name.trim(), { onSuccess: () => set_name("") });
      }}
    >
      <Field
        label="New group"
        value={name}
        maxLength={40}
        onChange={(event) => set_name(event.target.value)}
        error={create.isError ? error_message(create.error) : undefined}
      />
      <Button
        type="submit"
        size="small"
        className={styles.addButton}
        disabled={!name.trim()}
        loading={create.isPending}
      >
        Add group
      </Button>
    </form>
  );
}

/** The change of one pair's intent: built from the rules the change before it saved. */
function useSetIntent() {
  const client = useQueryClient();
  return useApiMutation({
    route: GRAPH_ROUTES.setSeparations,
    request: ({ a, b, intent }: { a: string; b: string; intent: SeparationIntent }) => {
      const graph = client.getQueryData(graph_queries.graph().queryKey);
      const rules = rules_to_send(with_intent(graph?.separations ?? [], a, b, intent));
      // More than the server keeps is refused here, with the limit's own words, instead of as invalid.
      if (rules.length > SEPARATION_RULES_MAX) throw new CommandError({ code: "LIMIT_REACHED", retryable: false });
      return { body: { rules } };
    },
    // Every change sends the whole list, so all of them share one turn.
    record: () => "separations",
    apply: (cache, reply) => {
      cache.setQueryData(graph_queries.graph().queryKey, (graph) =>
        graph ? { ...graph, separations: reply.separations } : graph,
      );
    },
    invalidates: [QUERY_KEYS.graph],
  });
}

function PairRow({
  a,
  b,
  graph,
  breakdown,
}: {
  a: IdentityGroup;
  b: IdentityGroup;
  graph: GraphRecord;
  breakdown: ScoreBreakdown | null;
}) {
  const set_intent = useSetIntent();
  const names = `${a.name} and ${b.name}`;
  const badge = pair_badge(breakdown, graph.separations, a.id, b.id);
  const pending = set_intent.isPending ? set_intent.variables?.intent : undefined;
  return (
    <li className={styles.pair}>
      <div className={styles.pairText}>
        <span className={shared.cardTitle}>{names}</span>
        <Badge tone={badge.tone}>{badge.text}</Badge>
      </div>
      <SegmentedControl<SeparationIntent>
        label={names}
        options={[
          { value: "keep_separate", label: "Keep separate" },
          { value: "linking_ok", label: "Linking is fine" },
        ]}
        value={pending ?? pair_intent(graph.separations, a.id, b.id)}
        onChange={(intent) => set_intent.mutate({ a: a.id, b: b.id, intent })}
      />
      {set_intent.isError && (
        <div className={styles.pairError}>
          <InlineError>{error_message(set_intent.error)}</InlineError>
        </div>
      )}
    </li>
  );
}

function Preflight({ graph }: { graph: GraphRecord }) {
  const [text, set_text] = useState("");
  const result = preflight_username(text, graph);
  const verdict = result ? preflight_verdict(result) : null;
  return (
    <section className="lx-section" aria-labelledby="split-preflight">
      <h2 id="split-preflight">Preflight</h2>
      <p className="lx-muted">
        Before you sign up somewhere new, check a username against your own graph. Nothing is searched online.
      </p>
      <div className={styles.preflight}>
        <Field
          label="Username you plan to use"
          value={text}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => set_text(event.target.value)}
        />
        <div role="status" aria-live="polite">
          {verdict && (
            <p className={cx(shared.note, verdict.tone === "attention" ? shared.noteAttention : shared.noteVerified)}>
              {verdict.text}
            </p>
          )}
        </div>
      </div>
    </section>
  );
}

export default function SplitPage() {
  const graph = useGraphModel("persistent");
  const record = graph.data;
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Split</h1>
          <p>
            Keep the parts of your online life apart. Tell Lomarin which identities should stay unlinked, and see what
            connects them now.
          </p>
        </div>
      </header>
      {(graph.isError && !record) || graph.modelError ? (
        <InlineError>{error_message(graph.isError ? graph.error : graph.modelError)}</InlineError>
      ) : !record ? (
        <Skeleton width="100%" height={400} />
      ) : (
        <>
          <section className="lx-section" aria-labelledby="split-groups">
            <h2 id="split-groups">Identity groups</h2>
            <ul className={shared.cards} aria-label="Identity groups">
              {record.groups.map((group) => (
                <GroupCard key={group.id} group={group} graph={record} />
              ))}
            </ul>
            <NewGroupForm />
          </section>
          <section className="lx-section" aria-labelledby="split-pairs">
            <h2 id="split-pairs">What connects your groups</h2>
            {record.groups.length < 2 ? (
              <p className="lx-muted">Add a second group to see how your identities connect.</p>
            ) : (
              <ul className={cx("lx-list", shared.listPanel)} aria-label="Group pairs">
                {group_pairs(record.groups).map(([a, b]) => (
                  <PairRow
                    key={`${a.id}:${b.id}`}
                    a={a}
                    b={b}
                    graph={record}
                    breakdown={graph.model?.breakdown ?? null}
                  />
                ))}
              </ul>
            )}
          </section>
          <Preflight graph={record} />
        </>
      )}
    </div>
  );
}
