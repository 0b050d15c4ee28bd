import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { AUTH_ROUTES, USER_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { clear_this_pc } from "../../data/clear_this_pc";
import { commands } from "../../data/commands";
import { error_message } from "../../data/messages";
import { app_queries } from "../../data/queries";
import { LEFT_ON_THIS_PC_ADVICE, tell_left_on_this_pc } from "../../data/left_on_this_pc";
import { is_press_ended } from "../../data/press";
import { QUERY_KEYS } from "../../data/query_keys";
import { sign_out } from "../../data/sign_out";
import { usePress } from "../../data/use_press";
import { Button, InlineError, cx } from "../../ui/atoms";
import { Field, PasswordField } from "../../ui/controls";
import { useReturnFocus } from "../../ui/focus";
import shared from "../feature.module.css";
import {
  build_data_export,
  read_export_data,
  unreadable_note,
  unreadable_parts,
  type RouteReader,
} from "./data_export";
import { settings_queries } from "./queries";
import { save_date, second_factor_ready } from "./settings_rules";
import styles from "./Settings.module.css";

function SignOutSection() {
  const client = useQueryClient();
  const auth = useQuery(app_queries.auth());
  const leave = usePress({
    run: async (press) => {
      // The native side always ends the server session when it can; it fails only when the sign-in
      // kept on this PC could not be removed, and then the user must not believe it is gone.
      await press.step(() => commands.authLogout());
      await sign_out(client, { server: false, press });
    },
  });
  const busy = leave.isPending;
  const error = leave.error;
  return (
    <section className="lx-section" aria-labelledby="settings-account">
      <h2 id="settings-account">Account</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <div className={styles.account}>
          <span className={cx("lx-grow", styles.email)}>{auth.data?.email ?? ""}</span>
          <Button variant="ghost" loading={busy} onClick={() => leave.mutate()}>
            Sign out of this PC
          </Button>
        </div>
        {error !== null && (
          <InlineError>
            Lomarin couldn’t remove your sign-in from this PC, so you are still signed in. {error_message(error)}
          </InlineError>
        )}
      </div>
    </section>
  );
}

/**
 * What a password change ends on the server: the other sessions and the connected browsers; the
 * security activity records it. These lists are read again, so none shows what was just ended.
 */
const AFTER_PASSWORD_CHANGE = [QUERY_KEYS.sessions, QUERY_KEYS.connections, QUERY_KEYS.securityActivity] as const;

function PasswordSection() {
  const client = useQueryClient();
  const [current, set_current] = useState("");
  const [next, set_next] = useState("");
  const change = usePress({
    run: async (press) => {
      await press.step(() =>
        api_call(AUTH_ROUTES.changePassword, { body: { currentPassword: current, newPassword: next } }),
      );
      await press.session.step(() =>
        Promise.all(AFTER_PASSWORD_CHANGE.map((queryKey) => client.invalidateQueries({ queryKey }))),
      );
    },
    done: () => {
      set_current("");
      set_next("");
    },
  });
  const busy = change.isPending;
  function submit(event: FormEvent) {
    event.preventDefault();
    if (!current || !next || busy) return;
    change.mutate();
  }
  return (
    <section className="lx-section" aria-labelledby="settings-password">
      <h2 id="settings-password">Password</h2>
      <div className="lx-panel">
        <form className={shared.form} onSubmit={submit}>
          <PasswordField
            label="Current password"
            autoComplete="current-password"
            value={current}
            onChange={(e) => set_current(e.target.value)}
          />
          <PasswordField
            label="New password"
            autoComplete="new-password"
            hint="At least 12 characters. Passwords found in known breaches are refused."
            value={next}
            onChange={(e) => set_next(e.target.value)}
          />
          <div className={shared.buttons}>
            <Button type="submit" disabled={!current || !next} loading={busy}>
              Change password
            </Button>
          </div>
          {change.isSuccess && (
            <p role="status" className={shared.line}>
              Password changed. Your other sessions have been signed out.
            </p>
          )}
          {change.isError && <InlineError>{error_message(change.error)}</InlineError>}
        </form>
      </div>
    </section>
  );
}

function ExportSection() {
  const info = useQuery(app_queries.info());
  // Every read is a step of the press: once its session ends, nothing more is read, and the file
  // dialog never opens with one account's data in another's session.
  const save = usePress({
    run: async (press) => {
      const now = new Date();
      const read: RouteReader = (route, options) => press.step(() => api_call(route as never, options as never));
      const data = await press.step(() => read_export_data(read));
      const text = build_data_export(data, now, info.data?.version ?? "");
      const path = await press.step(() => commands.saveText("data-export", text, save_date(now)));
      return path ? { saved: true as const, missing: unreadable_parts(data) } : null;
    },
  });
  const busy = save.isPending;
  const result = save.isError ? { error: save.error } : (save.data ?? null);
  return (
    <section className="lx-section" aria-labelledby="settings-data">
      <h2 id="settings-data">Your data</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <p className="lx-muted">
          One file with everything your account holds on the Lomarin server: your profile, verified accounts, identity
          graph, scans, alerts, Canary addresses and inbox, removals, Relay connections, connected browsers and
          mailboxes, what this PC found in your mail, and your security history. Mailbox passwords stay on this PC and
          are not included.
        </p>
        <div className={shared.buttons}>
          <Button loading={busy} onClick={() => save.mutate()}>
            Export my data
          </Button>
          {result && "saved" in result && (
            <span role="status" className={shared.line}>
              Saved.
            </span>
          )}
        </div>
        {result && "saved" in result && result.missing.length > 0 && (
          <p role="status" className={shared.attentionText}>
            {unreadable_note(result.missing)}
          </p>
        )}
        {result && "error" in result && <InlineError>{error_message(result.error)}</InlineError>}
      </div>
    </section>
  );
}

/** What is left after an account deletion whose clearing of this PC failed. */
interface LeftBehind {
  error: unknown;
}

function DeleteSection({ onLeftBehind }: { onLeftBehind: (left: LeftBehind) => void }) {
  const client = useQueryClient();
  const two_factor = useQuery(settings_queries.two_factor());
  const [open, set_open] = useState(false);
  const opener = useReturnFocus<HTMLButtonElement>(open);
  const [password, set_password] = useState("");
  const [code, set_code] = useState("");
  // The code field stays until two-step sign-in is known to be off: while its status loads or
  // cannot be read, a user who has it on must still be able to give the code.
  const needs_code = two_factor.data?.enabled === true;
  const code_shown = two_factor.data?.enabled !== false;
  const status_failed = two_factor.isError && two_factor.data === undefined;
  const code_given = code.trim() !== "";
  const ready = password !== "" && (needs_code || code_given ? second_factor_ready(code) : true);
  // Once sent, the deletion ends the account whatever the page hears meanwhile: a read that finds
  // the account gone may end the session first, and this PC is still cleared. Only someone signing
  // in since (perhaps someone else) stops it: then this PC is not cleared and nobody is signed out.
  const remove = usePress({
    run: async (press): Promise<LeftBehind | null> => {
      const this_pc = press.until_sign_in;
      await press.commit(
        () =>
          api_call(USER_ROUTES.deleteAccount, {
            body: code_shown && code_given ? { password, code: code.trim() } : { password },
          }),
        this_pc,
      );
      try {
        await clear_this_pc(client, this_pc);
      } catch (failure) {
        if (is_press_ended(failure)) throw failure;
        // The account is gone all the same; the user hears what stayed on this PC: here before
        // signing out, or on the sign-in screen when the session has ended already.
        const left = { error: failure };
        if (!press.current()) this_pc.apply(() => tell_left_on_this_pc(client, left));
        return left;
      }
      return null;
    },
    done: (left) => {
      if (left) onLeftBehind(left);
    },
  });
  const busy = remove.isPending;
  const [error_seen, set_error_seen] = useState(true);
  const error = error_seen ? remove.error : null;
  const close = () => {
    set_open(false);
    set_password("");
    set_code("");
    set_error_seen(false);
  };
  function submit(event: FormEvent) {
    event.preventDefault();
    if (!ready || busy) return;
    set_error_seen(true);
    remove.mutate();
  }
  return (
    <section className="lx-section" aria-labelledby="settings-delete">
      <h2 id="settings-delete">Delete account</h2>
      <div className={cx("lx-panel", styles.sectionBody, open && styles.danger)}>
        {!open ? (
          <div className={styles.account}>
            <p className="lx-muted lx-grow">Deletes your account and everything stored for it.</p>
            <Button ref={opener} variant="ghost" onClick={() => set_open(true)}>
              Delete account
            </Button>
          </div>
        ) : (
          <form className={shared.form} onSubmit={submit}>
            <p>This can’t be undone. Export your data first if you want to keep it.</p>
            <PasswordField
              label="Your password"
              autoComplete="current-password"
              value={password}
              autoFocus
              onChange={(e) => set_password(e.target.value)}
            />
            {status_failed && (
              <div className="lx-stack">
                <InlineError>
                  Lomarin couldn’t check whether two-step sign-in is on. {error_message(two_factor.error)} If it is,
                  enter a code as well.
                </InlineError>
                <div>
                  <Button size="small" loading={two_factor.isFetching} onClick={() => void two_factor.refetch()}>
                    Try again
                  </Button>
                </div>
              </div>
            )}
            {code_shown && (
              <Field
                label="Code from your authenticator app, or a backup code"
                hint={needs_code ? undefined : "Needed only when two-step sign-in is on."}
                autoComplete="one-time-code"
                maxLength={16}
                value={code}
                onChange={(e) => set_code(e.target.value)}
              />
            )}
            <div className={shared.buttons}>
              <Button type="submit" variant="danger" disabled={!ready} loading={busy}>
                Delete my account for good
              </Button>
              <Button variant="ghost" onClick={close}>
                Cancel
              </Button>
            </div>
            {error !== null && <InlineError>{error_message(error)}</InlineError>}
          </form>
        )}
      </div>
    </section>
  );
}

function DeletedButNotCleared({ left }: { left: LeftBehind }) {
  const client = useQueryClient();
  return (
    <section className="lx-section" aria-labelledby="settings-deleted">
      <h2 id="settings-deleted">Your account is deleted</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <InlineError>
          Lomarin couldn’t clear this PC. {error_message(left.error)} {LEFT_ON_THIS_PC_ADVICE}
        </InlineError>
        <div className={shared.buttons}>
          <Button variant="primary" autoFocus onClick={() => void sign_out(client, { server: false })}>
            Sign out
          </Button>
        </div>
      </div>
    </section>
  );
}

export function AccountTab() {
  const [left, set_left] = useState<LeftBehind | null>(null);
  if (left) return <DeletedButNotCleared left={left} />;
  return (
    <>
      <SignOutSection />
      <PasswordSection />
      <ExportSection />
      <DeleteSection onLeftBehind={set_left} />
    </>
  );
}
