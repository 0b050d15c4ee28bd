import { useQuery } from "@tanstack/react-query";
import type { SessionInfo } from "../../contract/records";
import { AUTH_ROUTES } from "../../contract/routes";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { Badge, Button, InlineError, cx } from "../../ui/atoms";
import { format_date_time } from "../../ui/time";
import shared from "../feature.module.css";
import { settings_queries } from "./queries";
import { security_event_needs_check, security_event_words } from "./settings_rules";
import styles from "./Settings.module.css";
import { TwoStepSection } from "./TwoStepSection";

function from_network(network: string | null): string {
  return network ? ` from ${network}` : "";
}

function SessionRow({ session }: { session: SessionInfo }) {
  const revoke = useApiMutation({
    route: AUTH_ROUTES.revokeSession,
    request: () => ({ params: { id: session.id } }),
    record: () => `session:${session.id}`,
    invalidates: [QUERY_KEYS.sessions],
  });
  return (
    <li className={styles.sessionRow}>
      <div className="lx-grow">
        <div className={shared.cardTitle}>{session.userAgentSummary}</div>
        <div className={shared.line}>
          Last used {format_date_time(session.lastUsedAt)}
          {from_network(session.approximateNetwork)}
        </div>
        {revoke.isError && <InlineError>{error_message(revoke.error)}</InlineError>}
      </div>
      {session.current ? (
        <Badge tone="protected">This PC</Badge>
      ) : (
        <Button size="small" variant="ghost" loading={revoke.isPending} onClick={() => revoke.mutate()}>
          Sign out
        </Button>
      )}
    </li>
  );
}

function SessionsSection() {
  const sessions = useQuery(settings_queries.sessions());
  const revoke_others = useApiMutation({
    route: AUTH_ROUTES.revokeOtherSessions,
    request: () => ({}),
    record: () => "sessions",
    // Signing out everywhere else also disconnects the browsers paired with the account.
    invalidates: [QUERY_KEYS.sessions, QUERY_KEYS.connections],
  });
  const others = (sessions.data ?? []).some((session) => !session.current);
  return (
    <section className="lx-section" aria-labelledby="settings-sessions">
      <div className={shared.sectionHead}>
        <h2 id="settings-sessions">Where you’re signed in</h2>
        {others && (
          <Button size="small" variant="ghost" loading={revoke_others.isPending} onClick={() => revoke_others.mutate()}>
            Sign out everywhere else
          </Button>
        )}
      </div>
      {revoke_others.isError && <InlineError>{error_message(revoke_others.error)}</InlineError>}
      <QueryState query={sessions} skeleton_height={80}>
        {(list) => (
          <div className={shared.listPanel}>
            <ul className="lx-list" aria-label="Where you’re signed in">
              {list.map((session) => (
                <SessionRow key={session.id} session={session} />
              ))}
            </ul>
          </div>
        )}
      </QueryState>
    </section>
  );
}

function ActivitySection() {
  const activity = useQuery(settings_queries.activity());
  return (
    <section className="lx-section" aria-labelledby="settings-activity">
      <div>
        <h2 id="settings-activity">Recent security activity</h2>
        <p className={shared.line}>
          The last 30 things that happened to your account. Networks are shortened, never full addresses.
        </p>
      </div>
      <QueryState
        query={activity}
        skeleton_height={120}
        empty={{ when: (list) => list.length === 0, show: <p className="lx-panel lx-muted">Nothing yet.</p> }}
      >
        {(list) => (
          <div className={shared.listPanel}>
            <ul className="lx-list" aria-label="Recent security activity">
              {list.map((event, index) => (
                <li key={`${event.createdAt}-${index}`}>
                  <span className="lx-grow">{security_event_words(event.kind)}</span>
                  {security_event_needs_check(event) && <Badge tone="exposed">Check this</Badge>}
                  <span className={cx(styles.activityWhen)}>
                    {format_date_time(event.createdAt)}
                    {from_network(event.network)}
                  </span>
                </li>
              ))}
            </ul>
          </div>
        )}
      </QueryState>
    </section>
  );
}

export function SecurityTab() {
  return (
    <>
      <TwoStepSection />
      <SessionsSection />
      <ActivitySection />
    </>
  );
}
