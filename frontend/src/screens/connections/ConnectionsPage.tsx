import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate } from "react-router";
import type { BrowserConnection, MailboxConnection } from "../../contract/feature_records";
import { CONNECTION_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { commands } from "../../data/commands";
import { error_code_of, error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { is_press_ended, type Press } from "../../data/press";
import { connection_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import type { LocalMailbox } from "../../data/types";
import { usePress } from "../../data/use_press";
import { page_href } from "../../shell/page_paths";
import { Badge, Button, EmptyState, InlineError, Skeleton, cx } from "../../ui/atoms";
import { SegmentedControl } from "../../ui/controls";
import { open_external } from "../../ui/external";
import { useReturnFocus } from "../../ui/focus";
import shared from "../feature.module.css";
import {
  FILTER_OPTIONS,
  KIND_BADGE,
  browser_line,
  check_line,
  delete_account_search,
  group_findings,
  mailbox_line,
  service_line,
  type FindingFilter,
  type ServiceRow,
} from "./connections_rules";
import { MailboxWizard } from "./MailboxWizard";
import { PairingWizard } from "./PairingWizard";
import { local_queries } from "./queries";
import styles from "./Connections.module.css";

const AFTER_CHECK = [QUERY_KEYS.connections, QUERY_KEYS.localMail] as const;

function BrowserRow({ browser }: { browser: BrowserConnection }) {
  const disconnect = useApiMutation({
    route: CONNECTION_ROUTES.removeConnection,
    request: () => ({ params: { id: browser.id } }),
    record: () => `connection:${browser.id}`,
    invalidates: [QUERY_KEYS.connections],
  });
  return (
    <li className={styles.row}>
      <div className="lx-grow">
        <div className={shared.cardTitle}>{browser.label}</div>
        <div className={shared.line}>{browser_line(browser)}</div>
        {disconnect.isError && <InlineError>{error_message(disconnect.error)}</InlineError>}
      </div>
      <Badge tone="protected">Verified</Badge>
      <Button variant="ghost" size="small" loading={disconnect.isPending} onClick={() => disconnect.mutate()}>
        Disconnect
      </Button>
    </li>
  );
}

/**
 * Removes a mailbox: forgets it on this PC, then removes it from the account. A mailbox this PC
 * never had forgets without error; any other failure to forget (the password could not be deleted
 * from the keyring) is reported after the removal, so the screen never claims a clean removal.
 */
async function remove_mailbox(press: Press, id: string): Promise<{ forget_error: unknown }> {
  let forget_error: unknown = null;
  try {
    await press.step(() => commands.mailForget(id));
  } catch (error) {
    if (is_press_ended(error)) throw error;
    if (error_code_of(error) !== "NOT_FOUND") forget_error = error;
  }
  await press.step(() => api_call(CONNECTION_ROUTES.removeConnection, { params: { id } }));
  return { forget_error };
}

function MailboxRow({
  mailbox,
  local,
  on_forget_failed,
}: {
  mailbox: MailboxConnection;
  /** This PC's record of the mailbox; null when this PC's records could not be read. */
  local: LocalMailbox | undefined | null;
  on_forget_failed: (address: string, error: unknown) => void;
}) {
  const client = useQueryClient();
  // The lists are read again after either press, failed or not, while its session lasts:
  // forgetting may have worked when the removal from the account did not, and the row must say so.
  const refreshed = async <T,>(press: Press, work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } finally {
      await press.session
        .step(() => Promise.all(AFTER_CHECK.map((queryKey) => client.invalidateQueries({ queryKey }))))
        .catch(() => undefined);
    }
  };
  const check = usePress({
    run: (press) => refreshed(press, () => press.step(() => commands.mailScan(mailbox.id))),
  });
  const remove = usePress({
    run: (press) => refreshed(press, () => remove_mailbox(press, mailbox.id)),
    done: ({ forget_error }) => {
      if (forget_error) on_forget_failed(mailbox.address, forget_error);
    },
  });
  return (
    <li className={styles.row}>
      <div className="lx-grow">
        <div className={shared.cardTitle}>{mailbox.address}</div>
        <div className={shared.line}>{mailbox_line(mailbox, local === null ? null : local !== undefined)}</div>
        {local?.lastError && <InlineError>{local.lastError}</InlineError>}
        {check.data && (
          <p role="status" className={shared.line}>
            {check_line(check.data)}
          </p>
        )}
        {check.isError && <InlineError>{error_message(check.error)}</InlineError>}
        {remove.isError && <InlineError>{error_message(remove.error)}</InlineError>}
      </div>
      <Badge tone="verified">Verified</Badge>
      {local && (
        <Button size="small" loading={check.isPending} onClick={() => check.mutate()}>
          Check now
        </Button>
      )}
      <Button variant="ghost" size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
        Remove
      </Button>
    </li>
  );
}

function ServiceRowItem({ row }: { row: ServiceRow }) {
  const navigate = useNavigate();
  const client = useQueryClient();
  const status = usePress({
    run: async (press, next: "open" | "done") => {
      try {
        await Promise.all(
          row.findings.map((finding) =>
            press.session.step(() =>
              api_call(CONNECTION_ROUTES.updateFinding, { params: { id: finding.id }, body: { status: next } }),
            ),
          ),
        );
      } finally {
        // The connections hold the mailboxes' open-finding counts, and their key covers the findings.
        press.session.apply(() => void client.invalidateQueries({ queryKey: QUERY_KEYS.connections }));
      }
    },
  });
  return (
    <li className={cx(styles.row, styles.service, !row.open && styles.serviceDone)}>
      <div className="lx-grow">
        <div className={styles.serviceHead}>
          <span className={shared.cardTitle}>{row.domain}</span>
          {row.kinds.map((kind) => (
            <Badge key={kind} tone={KIND_BADGE[kind].tone}>
              {KIND_BADGE[kind].text}
            </Badge>
          ))}
        </div>
        <div className={shared.line}>{service_line(row)}</div>
        {status.isError && <InlineError>{error_message(status.error)}</InlineError>}
      </div>
      <div className={shared.buttons}>
        <Button size="small" onClick={() => void navigate(page_href("canary", { service: row.domain }))}>
          Give it a Canary address
        </Button>
        <Button size="small" variant="ghost" onClick={() => void open_external(delete_account_search(row.domain))}>
          How to delete the account
        </Button>
        <Button
          size="small"
          variant="ghost"
          loading={status.isPending}
          onClick={() => status.mutate(row.open ? "done" : "open")}
        >
          {row.open ? "Done" : "Reopen"}
        </Button>
      </div>
    </li>
  );
}

function FoundInMail() {
  const findings = useQuery(connection_queries.findings());
  const [filter, set_filter] = useState<FindingFilter>("all");
  const rows = findings.data ? group_findings(findings.data, filter) : [];
  return (
    <section className="lx-section" aria-labelledby="connections-found">
      <h2 id="connections-found">Found in your mail</h2>
      <p className="lx-muted">
        Every service below has one of your addresses. Old accounts you no longer use are worth deleting; services you
        keep can get their own Canary address, so a leak shows who leaked it.
      </p>
      <div>
        <SegmentedControl label="Show" options={FILTER_OPTIONS} value={filter} onChange={set_filter} />
      </div>
      {findings.isError && !findings.data ? (
        <InlineError>{error_message(findings.error)}</InlineError>
      ) : !findings.data ? (
        <Skeleton width="100%" height={120} />
      ) : findings.data.length === 0 ? (
        <div className="lx-panel">
          <EmptyState title="Nothing found yet" description="Connect a mailbox and run a check. Results appear here." />
        </div>
      ) : rows.length === 0 ? (
        <div className="lx-panel">
          <EmptyState title="Nothing in this view" description="Choose Everything to see all services." />
        </div>
      ) : (
        <ul className={cx("lx-list", shared.listPanel)} aria-label="Services found in your mail">
          {rows.map((row) => (
            <ServiceRowItem key={row.domain} row={row} />
          ))}
        </ul>
      )}
    </section>
  );
}

export default function ConnectionsPage() {
  const connections = useQuery(connection_queries.connections());
  const local = useQuery(local_queries.local_mail());
  const [pairing_from, set_pairing_from] = useState<ReadonlySet<string> | null>(null);
  const [mail_wizard, set_mail_wizard] = useState(false);
  // A wizard that closes hands the focus back to the button that opened it.
  const pairing_opener = useReturnFocus<HTMLButtonElement>(pairing_from !== null);
  const mail_opener = useReturnFocus<HTMLButtonElement>(mail_wizard);
  const [forget_failure, set_forget_failure] = useState<{ address: string; error: unknown } | null>(null);
  const data = connections.data;
  const local_by_id = new Map((local.data ?? []).map((mailbox) => [mailbox.id, mailbox]));
  // Without this PC's records (still loading, or unreadable) no row can tell whether it is read
  // here, nor offer "Check now".
  const local_failed = local.isError && local.data === undefined;
  const local_unknown = local.data === undefined;

  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Connections</h1>
          <p>
            Connect your browsers and mailboxes, as many as you like. Each one is verified before it counts, and you can
            remove it any time.
          </p>
        </div>
      </header>
      {connections.isError && !data ? (
        <InlineError>{error_message(connections.error)}</InlineError>
      ) : !data ? (
        <Skeleton width="100%" height={160} />
      ) : (
        <div className={styles.column}>
          <section className="lx-section" aria-labelledby="connections-browsers">
            <div className={shared.sectionHead}>
              <h2 id="connections-browsers">Browsers</h2>
              {pairing_from === null && (
                <Button
                  ref={pairing_opener}
                  variant="primary"
                  onClick={() => set_pairing_from(new Set(data.browsers.map((browser) => browser.id)))}
                >
                  Connect a browser
                </Button>
              )}
            </div>
            <p className="lx-muted">
              Lomarin for Chrome (also Edge and Brave) fills Canary addresses into sign-up forms, adds accounts you are
              signed in to with one click, and can clean photo data before uploads. On supported platforms where you’re
              signed in to an account from one of your identity groups, it warns before you type a name from another
              group.
            </p>
            {pairing_from !== null && <PairingWizard before={pairing_from} on_close={() => set_pairing_from(null)} />}
            {data.browsers.length > 0 ? (
              <ul className={cx("lx-list", shared.listPanel)} aria-label="Browsers">
                {data.browsers.map((browser) => (
                  <BrowserRow key={browser.id} browser={browser} />
                ))}
              </ul>
            ) : (
              pairing_from === null && (
                <div className="lx-panel">
                  <EmptyState
                    title="No browser connected"
                    description="Connect one to use Lomarin where you sign up and post."
                  />
                </div>
              )
            )}
          </section>
          <section className="lx-section" aria-labelledby="connections-mailboxes">
            <div className={shared.sectionHead}>
              <h2 id="connections-mailboxes">Mailboxes</h2>
              {!mail_wizard && (
                <Button ref={mail_opener} variant="primary" onClick={() => set_mail_wizard(true)}>
                  Connect a mailbox
                </Button>
              )}
            </div>
            <p className="lx-muted">
              Lomarin reads sender, subject and date on this PC to find the services that have your address, security
              emails you may not expect, and replies from data brokers. Mail itself never leaves your PC.
            </p>
            {mail_wizard && <MailboxWizard on_close={() => set_mail_wizard(false)} />}
            {forget_failure && (
              <InlineError>
                {forget_failure.address} was removed from your account, but its password couldn’t be deleted from this
                PC. {error_message(forget_failure.error)}
              </InlineError>
            )}
            {local_failed && data.mailboxes.length > 0 && (
              <div className="lx-stack">
                <InlineError>
                  Lomarin couldn’t read which mailboxes are checked on this PC. {error_message(local.error)}
                </InlineError>
                <div>
                  <Button size="small" onClick={() => void local.refetch()}>
                    Try again
                  </Button>
                </div>
              </div>
            )}
            {data.mailboxes.length > 0 ? (
              <ul className={cx("lx-list", shared.listPanel)} aria-label="Mailboxes">
                {data.mailboxes.map((mailbox) => (
                  <MailboxRow
                    key={mailbox.id}
                    mailbox={mailbox}
                    local={local_unknown ? null : local_by_id.get(mailbox.id)}
                    on_forget_failed={(address, error) => set_forget_failure({ address, error })}
                  />
                ))}
              </ul>
            ) : (
              <div className="lx-panel">
                <EmptyState
                  title="No mailbox connected"
                  description="Connect one to find where your address is used."
                />
              </div>
            )}
          </section>
          <FoundInMail />
        </div>
      )}
    </div>
  );
}
