import { queryOptions, useQuery, useQueryClient } from "@tanstack/react-query";
import { useId, useState, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router";
import {
  StartBioCodeBody,
  type AccountProvider,
  type AccountProviderId,
  type StartBioCodeReply,
  type VerifiedAccount,
} from "../../contract/records";
import { GRAPH_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { start_first_scan, useAccounts, useProviders } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { connection_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { usePress } from "../../data/use_press";
import { page_href } from "../../shell/page_paths";
import { Badge, Button, EmptyState, InlineError, Skeleton, cx } from "../../ui/atoms";
import { Field } from "../../ui/controls";
import { is_openable_url, open_external } from "../../ui/external";
import { useFocusOnMount, useReturnFocus } from "../../ui/focus";
import shared from "../feature.module.css";
import {
  PLATFORM_HOME,
  account_line,
  browser_only,
  code_instruction,
  provider_groups,
  provider_name,
} from "./accounts_rules";
import styles from "./Accounts.module.css";

const ACCOUNTS_POLL_MS = 4_000;
const AFTER_CHANGE = [QUERY_KEYS.accounts, QUERY_KEYS.graph] as const;

/** The longest username the server takes; the field stops there instead of the server refusing it. */
const HANDLE_MAX = StartBioCodeBody.shape.handle.maxLength ?? undefined;

const groups_query = () =>
  queryOptions({ queryKey: QUERY_KEYS.groups, queryFn: () => api_call(GRAPH_ROUTES.listGroups) });

/** A paragraph that takes the focus when it appears in place of the button that led to it. */
function FocusedText({ children }: { children: ReactNode }) {
  const ref = useFocusOnMount<HTMLParagraphElement>();
  return (
    <p ref={ref} tabIndex={-1} className={styles.focused}>
      {children}
    </p>
  );
}

function AccountRow({
  account,
  providers,
  groups,
}: {
  account: VerifiedAccount;
  providers: readonly AccountProvider[] | undefined;
  /** The identity groups; undefined while they are not known (loading or failed). */
  groups: readonly { id: string; name: string }[] | undefined;
}) {
  const [confirming, set_confirming] = useState(false);
  const remove_button = useReturnFocus<HTMLButtonElement>(confirming);
  const update = useApiMutation({
    route: GRAPH_ROUTES.updateAccount,
    request: (groupId: string | null) => ({ params: { id: account.id }, body: { groupId } }),
    record: () => `account:${account.id}`,
    invalidates: AFTER_CHANGE,
  });
  const remove = useApiMutation({
    route: GRAPH_ROUTES.removeAccount,
    request: () => ({ params: { id: account.id } }),
    record: () => `account:${account.id}`,
    invalidates: AFTER_CHANGE,
  });
  const select_id = useId();
  const group_value = update.isPending ? (update.variables ?? "") : (account.groupId ?? "");
  return (
    <li className={styles.accountRow}>
      <div className={styles.accountMain}>
        <div className="lx-grow">
          <div className={shared.cardTitle}>{account.handle}</div>
          <div className={shared.line}>{account_line(account, providers)}</div>
        </div>
        {/* Without the groups the choice would read "No group" for an account in a group. */}
        {groups !== undefined && (
          <>
            <label className="lx-visually-hidden" htmlFor={select_id}>
              Group for {account.handle}
            </label>
            <select
              id={select_id}
              className={styles.select}
              value={group_value}
              onChange={(event) => update.mutate(event.target.value === "" ? null : event.target.value)}
            >
              <option value="">No group</option>
              {groups.map((group) => (
                <option key={group.id} value={group.id}>
                  {group.name}
                </option>
              ))}
            </select>
          </>
        )}
        {!confirming && (
          <Button ref={remove_button} variant="ghost" size="small" onClick={() => set_confirming(true)}>
            Remove
          </Button>
        )}
      </div>
      {confirming && (
        <div role="group" aria-label={`Remove ${account.handle}`} className={styles.confirm}>
          <FocusedText>
            Remove {account.handle}? Lomarin stops scanning it, and what was found through it leaves your graph after
            the next scan.
          </FocusedText>
          <div className={shared.buttons}>
            <Button variant="danger" size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
              Remove
            </Button>
            <Button
              variant="ghost"
              size="small"
              onClick={() => {
                remove.reset();
                set_confirming(false);
              }}
            >
              Cancel
            </Button>
          </div>
        </div>
      )}
      {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
      {remove.isError && <InlineError>{error_message(remove.error)}</InlineError>}
    </li>
  );
}

function ProviderPicker({
  providers,
  chosen,
  on_choose,
}: {
  providers: readonly AccountProvider[];
  chosen: AccountProviderId;
  on_choose: (id: AccountProviderId) => void;
}) {
  return (
    <div className={styles.picker}>
      {provider_groups(providers).map((group) => (
        <div key={group.caption} role="group" aria-label={group.caption} className={styles.pickerGroup}>
          <span className={shared.controlLabel}>{group.caption}</span>
          <div className={shared.buttons}>
            {group.providers.map((provider) => (
              <Button
                key={provider.id}
                size="small"
                aria-pressed={provider.id === chosen}
                className={cx(provider.id === chosen && styles.chosen)}
                onClick={() => on_choose(provider.id)}
              >
                {provider.name}
              </Button>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

function BrowserOnlySteps({ provider }: { provider: AccountProvider }) {
  // While these steps show, an account the extension adds appears in "Your accounts" by itself.
  useAccounts({ refetchInterval: ACCOUNTS_POLL_MS });
  const connections = useQuery({ ...connection_queries.connections(), staleTime: Infinity });
  const name = provider.name;
  const home = PLATFORM_HOME[provider.id];
  return (
    <div className="lx-stack">
      {connections.data && connections.data.browsers.length === 0 && (
        <p className={cx(shared.note, shared.noteAttention)}>
          <span>This needs Lomarin for Chrome.</span>
          <Link className="lx-link-button" to={page_href("connections")}>
            Connect a browser first
          </Link>
        </p>
      )}
      <ol className={styles.steps}>
        <li>Open {name} in Chrome and sign in to your account.</li>
        <li>Click the Lomarin icon in the toolbar and choose Add to Lomarin.</li>
        <li>
          Open your own {name} profile once, so Lomarin for Chrome can read your public name, bio and links for scans.
        </li>
      </ol>
      {home && (
        <div>
          <Button variant="ghost" onClick={() => void open_external(home)}>
            Open {name}
          </Button>
        </div>
      )}
      <p className={shared.line}>
        Being signed in proves the account is yours. Lomarin cannot read {name} itself, so its details come only from
        your browser, and scheduled Watch scans use the last profile your browser read.
      </p>
    </div>
  );
}

interface Verified {
  account: VerifiedAccount;
  scan_started: boolean;
}

function VerifyAccountFlow({ providers }: { providers: readonly AccountProvider[] }) {
  const client = useQueryClient();
  const [chosen, set_chosen] = useState<AccountProviderId>("github");
  const [handle, set_handle] = useState("");
  const [challenge, set_challenge] = useState<StartBioCodeReply | null>(null);
  const [verified, set_verified] = useState<Verified | null>(null);
  const [copied, set_copied] = useState(false);
  const provider = providers.find((item) => item.id === chosen);
  // A code belongs to the site it was asked for: once another site is picked, its answer shows nothing.
  const start = usePress({
    key: chosen,
    run: (press) => press.step(() => api_call(GRAPH_ROUTES.startBioCode, { body: { provider: chosen, handle } })),
    done: (reply) => {
      set_challenge(reply);
      set_copied(false);
    },
  });
  const check = usePress({
    key: challenge?.challengeId ?? null,
    run: async (press, id: string): Promise<Verified> => {
      const account = await press.session.step(() => api_call(GRAPH_ROUTES.checkBioCode, { params: { id } }));
      // The first scan is started, and the lists fetched again, only for the account that asked.
      const scan_started = await start_first_scan(client, press.session);
      await press.session.step(() =>
        Promise.all(AFTER_CHANGE.map((queryKey) => client.invalidateQueries({ queryKey }))),
      );
      return { account, scan_started };
    },
    done: set_verified,
  });

  function again() {
    set_challenge(null);
    set_verified(null);
    set_handle("");
    start.reset();
    check.reset();
  }

  if (verified) {
    return (
      <div className="lx-stack" role="status">
        <div>
          <Badge tone="verified">Verified</Badge>
        </div>
        <FocusedText>
          {verified.account.handle} on {provider_name(providers, verified.account.provider)} is now a starting point for
          your scans. You can remove the code from your bio.
        </FocusedText>
        {verified.scan_started && (
          <p className={shared.line}>
            Your first scan has started. The overview shows what it finds in about a minute.
          </p>
        )}
        <div>
          <Button onClick={again}>Verify another account</Button>
        </div>
      </div>
    );
  }

  const picker = (
    <ProviderPicker
      providers={providers}
      chosen={chosen}
      on_choose={(id) => {
        set_chosen(id);
        start.reset();
      }}
    />
  );

  if (challenge) {
    const name = provider?.name ?? "the site";
    return (
      <div className="lx-stack">
        <FocusedText>{code_instruction(provider)}</FocusedText>
        <div className={styles.codeBox}>
          <code className={styles.code}>{challenge.code}</code>
          <Button
            size="small"
            onClick={() => {
              void navigator.clipboard?.writeText(challenge.code).then(
                () => set_copied(true),
                () => undefined,
              );
            }}
          >
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
        <div className={shared.buttons}>
          <Button variant="primary" loading={check.isPending} onClick={() => check.mutate(challenge.challengeId)}>
            Check now
          </Button>
          {is_openable_url(challenge.profileUrl) && (
            <Button variant="ghost" onClick={() => void open_external(challenge.profileUrl)}>
              Open {name} profile
            </Button>
          )}
          <button
            type="button"
            className="lx-link-button"
            onClick={() => {
              set_challenge(null);
              check.reset();
            }}
          >
            Start over
          </button>
        </div>
        {check.isError && <InlineError>{error_message(check.error)}</InlineError>}
        <p className={shared.line}>
          The code expires in 30 minutes. Lomarin reads only your public profile, and only to find this code.
        </p>
      </div>
    );
  }

  if (browser_only(provider)) {
    return (
      <div className="lx-stack">
        {picker}
        <BrowserOnlySteps provider={provider!} />
      </div>
    );
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    if (handle.trim()) start.mutate();
  }

  return (
    <form className="lx-stack" onSubmit={submit}>
      {picker}
      <Field
        label="Username"
        placeholder={provider?.handleHint}
        maxLength={HANDLE_MAX}
        autoComplete="off"
        spellCheck={false}
        value={handle}
        onChange={(event) => set_handle(event.target.value)}
      />
      <div>
        <Button type="submit" variant="primary" disabled={!handle.trim()} loading={start.isPending}>
          Get verification code
        </Button>
      </div>
      {start.isError && <InlineError>{error_message(start.error)}</InlineError>}
      <p className={shared.line}>
        Or, faster: signed in to {provider?.name ?? "the site"} in Chrome, click the Lomarin icon and choose Add to
        Lomarin.
      </p>
    </form>
  );
}

export default function AccountsPage() {
  const accounts = useAccounts();
  const providers = useProviders();
  const groups = useQuery(groups_query());
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Verified accounts</h1>
          <p>
            Lomarin only scans identities you prove are yours. Verified accounts are the starting points of every scan —
            nobody else can be looked up.
          </p>
        </div>
      </header>
      <div className={styles.columns}>
        <section className="lx-section" aria-labelledby="accounts-yours">
          <h2 id="accounts-yours">Your accounts</h2>
          <QueryState
            query={accounts}
            skeleton_height={160}
            empty={{
              when: (list) => list.length === 0,
              show: (
                <div className="lx-panel">
                  <EmptyState
                    title="No accounts verified yet"
                    description="Verify a public profile you own to start mapping your exposure."
                  />
                </div>
              ),
            }}
          >
            {(list) => (
              <>
                {groups.isError && groups.data === undefined && (
                  <div className="lx-stack">
                    <InlineError>
                      Lomarin couldn’t load your identity groups, so accounts can’t be moved between them now.{" "}
                      {error_message(groups.error)}
                    </InlineError>
                    <div>
                      <Button size="small" onClick={() => void groups.refetch()}>
                        Try again
                      </Button>
                    </div>
                  </div>
                )}
                <ul className={cx("lx-list", shared.listPanel)} aria-label="Your accounts">
                  {list.map((account) => (
                    <AccountRow
                      key={account.id}
                      account={account}
                      providers={providers.data}
                      groups={groups.data?.groups}
                    />
                  ))}
                </ul>
              </>
            )}
          </QueryState>
        </section>
        <section className={cx("lx-panel", "lx-section", styles.verify)} aria-labelledby="accounts-verify">
          <h2 id="accounts-verify">Verify an account</h2>
          {providers.isError ? (
            <InlineError>{error_message(providers.error)}</InlineError>
          ) : !providers.data ? (
            <Skeleton width="100%" height={200} />
          ) : (
            <VerifyAccountFlow providers={providers.data} />
          )}
        </section>
      </div>
    </div>
  );
}
