import type { GraphRecord } from "../../contract/records";
import { GRAPH_ROUTES } from "../../contract/routes";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import { RELATION_PHRASES } from "../../model/constants";
import { Button, InlineError } from "../../ui/atoms";
import { is_secure_web_url, open_external } from "../../ui/external";
import { format_date_time } from "../../ui/time";
import { useLayoutEffect, useRef } from "react";
import styles from "./Graph.module.css";

const STATUS_TEXT = {
  verified: "Verified by you",
  confirmed_by_user: "Confirmed as yours",
  discovered: "Possible match — not confirmed",
  dismissed: "Marked as not yours",
} as const;

const FOUND_BECAUSE: Readonly<Record<string, string>> = {
  account: "Lomarin found this account because it uses the same handle as one of your verified accounts.",
  profile_link: "Lomarin found this link on a public profile connected to you.",
  location: "Lomarin found this location on a public profile connected to you.",
  email: "Lomarin found this address on a public profile connected to you.",
};

export function found_because(kind: string): string {
  return `${FOUND_BECAUSE[kind] ?? "Lomarin found this through public profiles connected to you."} Only you can say whether it’s yours.`;
}

type NodeChange = { verification: "confirmed_by_user" | "dismissed" } | { groupId: string | null };

/**
 * The side panel for the selected item of the live graph: it describes the graph as fetched, which
 * may be ahead of the drawing while the drawing's model is rebuilt (`settling`). Until the screen
 * shows a change, the decision and the group stay busy, so a second change can't contradict it.
 */
export function GraphInspector({
  graph,
  nodeId,
  settling = false,
  onClose,
}: {
  graph: GraphRecord;
  nodeId: string;
  settling?: boolean;
  onClose: () => void;
}) {
  // The panel's change is the shown node's: another node's panel shows nothing of it.
  const update = useApiMutation({
    key: nodeId,
    route: GRAPH_ROUTES.updateNode,
    request: ({ id, body }: { id: string; body: NodeChange }) => ({ params: { id }, body }),
    record: ({ id }) => `node:${id}`,
    invalidates: [QUERY_KEYS.graph],
  });
  const heading = useRef<HTMLHeadingElement>(null);
  const node = graph.nodes.find((candidate) => candidate.id === nodeId);
  const deciding = node?.verification === "discovered";
  const was_deciding = useRef(deciding);
  useLayoutEffect(() => {
    // The decision is made and its buttons went: the focus stays in the panel, on its heading.
    const active = document.activeElement;
    const fell = !active || active === document.body || active === document.documentElement;
    if (was_deciding.current && !deciding && fell) heading.current?.focus();
    was_deciding.current = deciding;
  }, [deciding]);
  if (!node) return null;
  const label_of = (id: string) => graph.nodes.find((candidate) => candidate.id === id)?.label ?? "Unknown";
  const relationships = graph.edges.filter((edge) => edge.from === node.id || edge.to === node.id);
  // The last change sent stays in the variables until another is sent.
  const last_body = update.variables?.id === node.id ? update.variables.body : undefined;
  const busy = update.isPending || (settling && update.isSuccess);
  const busy_with = (verification: "confirmed_by_user" | "dismissed") =>
    busy && last_body !== undefined && "verification" in last_body && last_body.verification === verification;
  const change = (body: NodeChange) => {
    if (busy) return;
    update.mutate({ id: node.id, body });
  };

  return (
    <aside className={styles.inspector} aria-label="Selected item">
      <div className={styles.inspectorHead}>
        <h2 ref={heading} tabIndex={-1}>
          {node.label}
        </h2>
        <button type="button" className="lx-link-button" onClick={onClose}>
          Close
        </button>
      </div>
      <dl className={styles.facts}>
        <dt>Type</dt>
        <dd>{node.kind.replaceAll("_", " ")}</dd>
        <dt>Status</dt>
        <dd>{STATUS_TEXT[node.verification]}</dd>
        <dt>Visibility</dt>
        <dd>{node.publicity.replaceAll("_", "-")}</dd>
        <dt>First seen</dt>
        <dd>{format_date_time(node.firstSeenAt)}</dd>
      </dl>
      {node.verification === "discovered" && (
        <div className={styles.decision}>
          <p className="lx-muted">{found_because(node.kind)}</p>
          <div className="lx-row">
            <Button
              size="small"
              loading={busy_with("confirmed_by_user")}
              aria-disabled={busy || undefined}
              onClick={() => change({ verification: "confirmed_by_user" })}
            >
              This is mine
            </Button>
            <Button
              size="small"
              variant="ghost"
              loading={busy_with("dismissed")}
              aria-disabled={busy || undefined}
              onClick={() => change({ verification: "dismissed" })}
            >
              Not mine
            </Button>
          </div>
        </div>
      )}
      <label className={styles.groupField}>
        <span>Identity group</span>
        <select
          value={node.groupId ?? ""}
          aria-disabled={busy || undefined}
          aria-busy={busy || undefined}
          onChange={(event) => change({ groupId: event.target.value === "" ? null : event.target.value })}
        >
          <option value="">No group</option>
          {graph.groups.map((group) => (
            <option key={group.id} value={group.id}>
              {group.name}
            </option>
          ))}
        </select>
      </label>
      {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
      <section className={styles.relationships} aria-labelledby="inspector-relationships">
        <h3 id="inspector-relationships">Relationships</h3>
        <ul className={styles.relationList}>
          {relationships.map((edge) => (
            <li key={edge.id}>
              <span className="lx-muted">{RELATION_PHRASES[edge.relation]}</span>{" "}
              <span>{label_of(edge.from === node.id ? edge.to : edge.from)}</span>{" "}
              <span className="lx-engraved">{Math.round(edge.confidence * 100)}%</span>
            </li>
          ))}
        </ul>
      </section>
      {is_secure_web_url(node.url) && (
        <Button size="small" onClick={() => void open_external(node.url!)}>
          Open public profile
        </Button>
      )}
    </aside>
  );
}
