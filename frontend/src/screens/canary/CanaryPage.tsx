import { queryOptions, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useId, useRef, useState } from "react";
import type { Alias, AliasMessage } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import type { CanaryQuery, PageProps } from "../../shell/page_paths";
import { Badge, Button, EmptyState, InlineError, cx } from "../../ui/atoms";
import { Field } from "../../ui/controls";
import { try_open_external } from "../../ui/external";
import { format_relative } from "../../ui/time";
import shared from "../feature.module.css";
import {
  EXAMPLE_DOMAIN,
  NAME_MAX,
  WEBSITE_MAX,
  alias_line,
  create_body,
  create_error_text,
  form_full,
  message_line,
  message_links,
  toggled_status,
  usage_badge,
} from "./canary_rules";
import styles from "./Canary.module.css";

const INBOX_POLL_MS = 30_000;

// Sender tables and full messages extend the list keys, so refreshing a list refreshes them too.
export const canary_queries = {
  aliases: () => queryOptions({ queryKey: QUERY_KEYS.aliases, queryFn: () => api_call(FEATURE_ROUTES.aliases) }),
  senders: (id: string) =>
    queryOptions({
      queryKey: [...QUERY_KEYS.aliases, id, "events"] as const,
      queryFn: async () => (await api_call(FEATURE_ROUTES.aliasEvents, { params: { id } })).events,
    }),
  messages: () =>
    queryOptions({
      queryKey: QUERY_KEYS.aliasMessages,
      queryFn: async () => (await api_call(FEATURE_ROUTES.aliasMessages, { query: {} })).messages,
      refetchInterval: INBOX_POLL_MS,
    }),
  message: (id: string) =>
    queryOptions({
      queryKey: [...QUERY_KEYS.aliasMessages, id] as const,
      queryFn: () => api_call(FEATURE_ROUTES.aliasMessage, { params: { id } }),
    }),
};

function CopyButton({ text }: { text: string }) {
  const [copied, set_copied] = useState(false);
  return (
    <Button
      size="small"
      onClick={() => {
        void navigator.clipboard?.writeText(text).then(
          () => set_copied(true),
          () => undefined,
        );
      }}
    >
      {copied ? "Copied" : "Copy"}
    </Button>
  );
}

function NewAliasForm({ service, full }: { service: string | null; full: boolean }) {
  const [label, set_label] = useState(service ?? "");
  const [website, set_website] = useState(service ?? "");
  const create = useApiMutation({
    route: FEATURE_ROUTES.createAlias,
    request: (body: { label: string; serviceDomain: string | null }) => ({ body }),
    invalidates: [QUERY_KEYS.aliases],
  });
  return (
    <section className="lx-section" aria-labelledby="canary-new">
      <h2 id="canary-new">New address</h2>
      <form
        className={styles.form}
        onSubmit={(event) => {
          event.preventDefault();
          if (!label.trim() || full) return;
          create.mutate(create_body(label, website), {
            onSuccess: () => {
              set_label("");
              set_website("");
            },
          });
        }}
      >
        <Field
          label="Name"
          placeholder="Pizza delivery"
          maxLength={NAME_MAX}
          value={label}
          onChange={(event) => set_label(event.target.value)}
        />
        <Field
          label="Website you give it to"
          placeholder={EXAMPLE_DOMAIN}
          hint="Mail from any other sender means the address was passed on."
          maxLength={WEBSITE_MAX}
          value={website}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => set_website(event.target.value)}
        />
        <div>
          <Button type="submit" variant="primary" disabled={!label.trim() || full} loading={create.isPending}>
            Create address
          </Button>
        </div>
        {create.isError && <InlineError>{create_error_text(create.error)}</InlineError>}
      </form>
    </section>
  );
}

function MessageBody({ id }: { id: string }) {
  const client = useQueryClient();
  // Once deleted, the message is never fetched again: it is gone, and while the inbox is refreshed
  // a fetch would show it as missing.
  const deleted = useRef(false);
  const message = useQuery({ ...canary_queries.message(id), enabled: () => !deleted.current });
  const [link_failed, set_link_failed] = useState(false);
  useEffect(
    () => () => {
      if (deleted.current) client.removeQueries({ queryKey: canary_queries.message(id).queryKey, exact: true });
    },
    [client, id],
  );
  const remove = useApiMutation({
    route: FEATURE_ROUTES.deleteAliasMessage,
    request: () => ({ params: { id } }),
    record: () => `message:${id}`,
    // The row leaves the inbox with the answer; its full message leaves the cache with the row.
    apply: (cache) => {
      deleted.current = true;
      cache.setQueryData(canary_queries.messages().queryKey, (list) => list?.filter((message) => message.id !== id));
    },
    invalidates: [QUERY_KEYS.aliasMessages],
  });
  return (
    <QueryState query={message} skeleton_height={80}>
      {(full) => {
        const links = message_links(full.links);
        return (
          <div className={styles.messageBody}>
            {links.length > 0 && (
              <div className={shared.buttons}>
                {links.map((link) => (
                  <button
                    key={link.href}
                    type="button"
                    className="lx-link-button"
                    title={link.href}
                    onClick={() => {
                      set_link_failed(false);
                      void try_open_external(link.href).then((opened) => set_link_failed(!opened));
                    }}
                  >
                    {link.label}
                  </button>
                ))}
              </div>
            )}
            {link_failed && <InlineError>That link couldn’t be opened.</InlineError>}
            <pre className={styles.text}>{full.text === "" ? "(no text)" : full.text}</pre>
            <div className={shared.buttons}>
              <span className={shared.line}>Deleted automatically {format_relative(full.expiresAt)}.</span>
              <Button size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
                Delete now
              </Button>
            </div>
            {remove.isError && <InlineError>{error_message(remove.error)}</InlineError>}
          </div>
        );
      }}
    </QueryState>
  );
}

function MessageRow({ message, alias_label }: { message: AliasMessage; alias_label: string | null }) {
  const [open, set_open] = useState(false);
  const body_id = useId();
  return (
    <li className={styles.message}>
      <button
        type="button"
        className={styles.messageHead}
        aria-expanded={open}
        aria-controls={open ? body_id : undefined}
        onClick={() => set_open((value) => !value)}
      >
        <span className={styles.subject}>{message.subject}</span>
        <span className={shared.line}>{message_line(message, alias_label)}</span>
      </button>
      {open && (
        <div id={body_id}>
          <MessageBody id={message.id} />
        </div>
      )}
    </li>
  );
}

function Inbox({ aliases }: { aliases: readonly Alias[] }) {
  const messages = useQuery(canary_queries.messages());
  const label_of = new Map(aliases.map((alias) => [alias.id, alias.label]));
  return (
    <section className="lx-section" aria-labelledby="canary-inbox">
      <h2 id="canary-inbox">Inbox</h2>
      <p className="lx-muted">
        Mail to your Canary addresses waits here for seven days, as text only: no images, no tracking pixels. Open a
        confirmation link from here after signing up with a Canary address.
      </p>
      <QueryState
        query={messages}
        skeleton_height={120}
        empty={{
          when: (list) => list.length === 0,
          show: (
            <div className="lx-panel">
              <EmptyState
                title="No mail right now"
                description="New mail to any Canary address shows up here within seconds."
              />
            </div>
          ),
        }}
      >
        {(list) => (
          <ul className={styles.messages} aria-label="Inbox">
            {list.map((message) => (
              <MessageRow key={message.id} message={message} alias_label={label_of.get(message.aliasId) ?? null} />
            ))}
          </ul>
        )}
      </QueryState>
    </section>
  );
}

function Senders({ id }: { id: string }) {
  const events = useQuery(canary_queries.senders(id));
  return (
    <QueryState query={events} skeleton_height={60}>
      {(list) =>
        list.length === 0 ? (
          <p className={shared.line}>No mail yet.</p>
        ) : (
          <table className={shared.table}>
            <thead>
              <tr>
                <th scope="col">When</th>
                <th scope="col">From</th>
                <th scope="col">
                  <span className="lx-visually-hidden">Note</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {list.map((event) => (
                <tr key={event.id}>
                  <td>{format_relative(event.occurredAt)}</td>
                  <td>{event.senderDomain ?? "—"}</td>
                  <td>
                    {event.kind === "unexpected_sender" && <Badge tone="exposed">Not the service</Badge>}
                    {event.kind === "disabled" && <Badge>Disabled</Badge>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )
      }
    </QueryState>
  );
}

function AliasCard({ alias }: { alias: Alias }) {
  const [senders, set_senders] = useState(false);
  const heading_id = useId();
  const toggle = useApiMutation({
    route: FEATURE_ROUTES.updateAlias,
    request: (status: "active" | "disabled") => ({ params: { id: alias.id }, body: { status } }),
    record: () => `alias:${alias.id}`,
    invalidates: [QUERY_KEYS.aliases],
  });
  const active = alias.status === "active";
  return (
    <li className={cx(shared.card, active && alias.unexpected > 0 && shared.cardExposed)} aria-labelledby={heading_id}>
      <div className={styles.aliasHead}>
        <div className={styles.aliasNames}>
          <h3 id={heading_id} className={shared.cardTitle}>
            {alias.label}
          </h3>
          <code className={styles.address}>{alias.address}</code>
        </div>
        <CopyButton text={alias.address} />
      </div>
      {(alias.unexpected > 0 || !active) && (
        <div className={shared.badges}>
          {alias.unexpected > 0 && <Badge tone="exposed">Leaked</Badge>}
          {!active && <Badge>Disabled</Badge>}
        </div>
      )}
      <p className={shared.line}>{alias_line(alias)}</p>
      <div className={shared.buttons}>
        <button type="button" className="lx-link-button" aria-expanded={senders} onClick={() => set_senders((v) => !v)}>
          {senders ? "Hide senders" : "Show senders"}
        </button>
        <span className="lx-grow" />
        <Button
          size="small"
          variant={active ? "ghost" : "secondary"}
          loading={toggle.isPending}
          onClick={() => toggle.mutate(toggled_status(alias))}
        >
          {active ? "Disable address" : "Turn back on"}
        </Button>
      </div>
      {toggle.isError && <InlineError>{error_message(toggle.error)}</InlineError>}
      {senders && <Senders id={alias.id} />}
    </li>
  );
}

export default function CanaryPage({ query }: PageProps<CanaryQuery>) {
  const aliases = useQuery(canary_queries.aliases());
  const data = aliases.data;
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Canary</h1>
          <p>
            Give each website its own email address. If mail arrives from anyone else, you know exactly who leaked or
            sold it — and you can switch that address off.
          </p>
        </div>
        {data && <Badge tone="protected">{usage_badge(data.aliases, data.limit)}</Badge>}
      </header>
      {data &&
        (data.receiving ? (
          <p className="lx-muted">
            Addresses end in @{data.domain}. Lomarin records who wrote (the sender’s domain) and when. Message text
            stays in the inbox below for seven days, then it is deleted.
          </p>
        ) : (
          <p className={cx(shared.note, shared.noteAttention)}>
            Your Lomarin server isn’t receiving mail yet, so addresses are created but can’t report senders until it is.
          </p>
        ))}
      <NewAliasForm service={query.service} full={data ? form_full(data.aliases, data.limit) : false} />
      {data && <Inbox aliases={data.aliases} />}
      <section className="lx-section" aria-labelledby="canary-addresses">
        <h2 id="canary-addresses">Your addresses</h2>
        <QueryState
          query={aliases}
          skeleton_height={160}
          empty={{
            when: (reply) => reply.aliases.length === 0,
            show: (
              <div className="lx-panel">
                <EmptyState
                  title="No addresses yet"
                  description="Create one for the next website that asks for your email."
                />
              </div>
            ),
          }}
        >
          {(reply) => (
            <ul className={shared.cards} aria-label="Your addresses">
              {reply.aliases.map((alias) => (
                <AliasCard key={alias.id} alias={alias} />
              ))}
            </ul>
          )}
        </QueryState>
      </section>
    </div>
  );
}
