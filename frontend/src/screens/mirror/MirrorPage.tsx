import { queryOptions, useQuery } from "@tanstack/react-query";
import type { LookAlikeStatus, MirrorCandidate } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { error_message } from "../../data/messages";
import { useApiMutation } from "../../data/mutation";
import { account_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { QueryState } from "../../data/QueryState";
import { usePress } from "../../data/use_press";
import { Badge, Button, EmptyState, InlineError, cx } from "../../ui/atoms";
import { is_openable_url, open_external, try_open_external } from "../../ui/external";
import { useKeptFocus } from "../../ui/focus";
import { format_relative } from "../../ui/time";
import { Bar } from "../Bar";
import shared from "../feature.module.css";
import {
  candidate_badges,
  check_note,
  mirror_intro,
  provider_word,
  signal_word,
  similarity_percent,
} from "./mirror_rules";
import styles from "./MirrorPage.module.css";

const mirror_query = () =>
  queryOptions({ queryKey: QUERY_KEYS.mirror, queryFn: () => api_call(FEATURE_ROUTES.mirrorCandidates) });

function CandidateCard({ candidate }: { candidate: MirrorCandidate }) {
  const update = useApiMutation({
    route: FEATURE_ROUTES.updateMirrorCandidate,
    request: (status: LookAlikeStatus) => ({ params: { id: candidate.id }, body: { status } }),
    record: () => `look-alike:${candidate.id}`,
    invalidates: [QUERY_KEYS.mirror],
  });
  // A change of status can move the card to the other list and swaps its buttons; the focus stays
  // with the card.
  const focus = useKeptFocus<HTMLLIElement>(`look-alike:${candidate.id}`);
  const change = (status: LookAlikeStatus) => {
    focus.keep();
    update.mutate(status);
  };
  // A look-alike is marked reported only once its report page was opened.
  // The change is sent in the press's own session, at once after the page opened, or not at all.
  const report = usePress({
    run: (press) => press.step(() => try_open_external(candidate.reportUrl)),
    done: (opened) => {
      if (opened) change("reported");
    },
  });
  const report_failed = report.data === false;
  const dismissed = candidate.status === "dismissed";
  const exposed = candidate.label === "possible_impersonation" && !dismissed;
  return (
    <li {...focus.props} className={cx(shared.card, shared.kept, exposed && shared.cardExposed)}>
      <div>
        <div className={shared.cardTitle}>
          {candidate.handle} <span className="lx-muted">on {provider_word(candidate.provider)}</span>
        </div>
        <div className={shared.line}>
          Looks like your account {candidate.forAccount.handle}. Found {format_relative(candidate.detectedAt)}.
        </div>
      </div>
      <div className={shared.badges}>
        {candidate_badges(candidate).map((badge) => (
          <Badge key={badge.label} tone={badge.tone}>
            {badge.label}
          </Badge>
        ))}
      </div>
      <ul className={cx("lx-list", styles.signals)} aria-label="Signals">
        {Object.entries(candidate.signals).map(([key, value]) => {
          const percent = similarity_percent(value);
          return (
            <li key={key}>
              <span className={styles.signalText}>
                {signal_word(key)}: {percent}% alike
              </span>
              <Bar fraction={percent / 100} />
            </li>
          );
        })}
      </ul>
      <div className={shared.buttons}>
        {is_openable_url(candidate.profileUrl) && (
          <Button size="small" onClick={() => void open_external(candidate.profileUrl)}>
            Open profile
          </Button>
        )}
        {!dismissed && (
          <Button
            size="small"
            loading={report.isPending || (update.isPending && update.variables === "reported")}
            onClick={() => report.mutate()}
          >
            Report it
          </Button>
        )}
        {candidate.status === "open" && (
          <Button
            size="small"
            loading={update.isPending && update.variables === "confirmed_by_user"}
            onClick={() => change("confirmed_by_user")}
          >
            It’s a fake
          </Button>
        )}
        {!dismissed && (
          <button type="button" className="lx-link-button" onClick={() => change("dismissed")}>
            Not a problem
          </button>
        )}
      </div>
      {report_failed && (
        <InlineError>
          Lomarin couldn’t open the report page on {provider_word(candidate.provider)}, so this look-alike isn’t marked
          as reported.
        </InlineError>
      )}
      {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
    </li>
  );
}

export default function MirrorPage() {
  const candidates = useQuery(mirror_query());
  const providers = useQuery(account_queries.providers());
  const checked = (providers.data ?? []).filter((p) => p.scannedBy === "lomarin" && p.available).map((p) => p.name);
  const browser_only = (providers.data ?? []).filter((p) => p.scannedBy === "browser").map((p) => p.name);
  const check = useApiMutation({
    route: FEATURE_ROUTES.mirrorCheck,
    request: () => ({}),
    record: () => "mirror.check",
    invalidates: [QUERY_KEYS.mirror, QUERY_KEYS.watchEvents],
  });
  const note = check.data ? check_note(check.data, checked) : null;
  const open = (candidates.data?.candidates ?? []).filter((c) => c.status !== "dismissed");
  const dismissed = (candidates.data?.candidates ?? []).filter((c) => c.status === "dismissed");
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Mirror</h1>
          <p>{mirror_intro(checked, browser_only)}</p>
        </div>
        <Button variant="primary" loading={check.isPending} onClick={() => check.mutate()}>
          Check now
        </Button>
      </header>
      {(note || check.isError || candidates.data?.lastCheckedAt) && (
        <div className="lx-stack">
          {note && (
            <div
              role="status"
              className={cx(shared.note, note.tone === "attention" ? shared.noteAttention : shared.noteVerified)}
            >
              {note.text}
            </div>
          )}
          {check.isError && <InlineError>{error_message(check.error)}</InlineError>}
          {candidates.data?.lastCheckedAt && (
            <p className={shared.line}>Last checked {format_relative(candidates.data.lastCheckedAt)}.</p>
          )}
        </div>
      )}
      <section className="lx-section" aria-labelledby="mirror-look-alikes">
        <h2 id="mirror-look-alikes">Look-alikes</h2>
        <QueryState
          query={candidates}
          skeleton_height={160}
          empty={{
            when: () => open.length === 0,
            show: (
              <div className="lx-panel">
                <EmptyState
                  title="No look-alikes found"
                  description="Run a check after verifying your accounts. Lomarin also checks when you ask Watch to scan."
                />
              </div>
            ),
          }}
        >
          {() => (
            <ul className={shared.cards} aria-label="Look-alikes">
              {open.map((candidate) => (
                <CandidateCard key={candidate.id} candidate={candidate} />
              ))}
            </ul>
          )}
        </QueryState>
      </section>
      {dismissed.length > 0 && (
        <section className="lx-section" aria-labelledby="mirror-dismissed">
          <h2 id="mirror-dismissed">Dismissed</h2>
          <ul className={shared.cards} aria-label="Dismissed">
            {dismissed.map((candidate) => (
              <CandidateCard key={candidate.id} candidate={candidate} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
