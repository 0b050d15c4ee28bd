import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { AUTH_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { commands } from "../../data/commands";
import { error_message } from "../../data/messages";
import { QUERY_KEYS } from "../../data/query_keys";
import { usePress } from "../../data/use_press";
import { Badge, Button, InlineError, cx } from "../../ui/atoms";
import { Field, PasswordField } from "../../ui/controls";
import { format_date } from "../../ui/time";
import shared from "../feature.module.css";
import { QrCode } from "./QrCode";
import { settings_queries } from "./queries";
import {
  app_code_ready,
  backup_codes_line,
  backup_codes_text,
  group_secret,
  plain_secret,
  save_date,
  second_factor_ready,
  two_step_on_sentence,
} from "./settings_rules";
import styles from "./Settings.module.css";

type View =
  | { name: "idle" }
  | { name: "password" }
  | { name: "confirm"; action: "regenerate" | "disable" }
  | { name: "scan"; secret: string; otpauthUri: string }
  | { name: "codes"; codes: string[] };

async function copy_text(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, set_copied] = useState(false);
  return (
    <Button size="small" onClick={() => void copy_text(text).then(set_copied)}>
      {copied ? "Copied" : label}
    </Button>
  );
}

function CodesView({ codes, onDone }: { codes: string[]; onDone: () => void }) {
  const [saved, set_saved] = useState(false);
  const text = backup_codes_text(codes);
  const heading = useRef<HTMLHeadingElement>(null);
  // The form that led here is gone: the keyboard starts on this view's heading.
  useEffect(() => heading.current?.focus(), []);
  const save = usePress({
    run: (press) => press.step(() => commands.saveText("backup-codes", text, save_date())),
    done: (path) => {
      if (path) set_saved(true);
    },
  });
  const saving = save.isPending;
  const error = save.error;
  return (
    <div className="lx-stack">
      <h3 ref={heading} tabIndex={-1}>
        Save your backup codes
      </h3>
      <p className="lx-muted">
        If you lose your phone, each code signs you in once. Keep them somewhere safe, away from this PC. They are shown
        only now.
      </p>
      <ul className={styles.codes} aria-label="Backup codes">
        {codes.map((code) => (
          <li key={code}>{code}</li>
        ))}
      </ul>
      <div className={shared.buttons}>
        <CopyButton text={text} label="Copy all" />
        <Button size="small" loading={saving} onClick={() => save.mutate()}>
          Save as file
        </Button>
        {saved && (
          <span role="status" className={shared.line}>
            Saved.
          </span>
        )}
        <Button variant="primary" onClick={onDone}>
          I saved them
        </Button>
      </div>
      {error !== null && <InlineError>{error_message(error)}</InlineError>}
    </div>
  );
}

function ScanView({
  secret,
  otpauthUri,
  onMade,
  onCancel,
}: {
  secret: string;
  otpauthUri: string;
  onMade: (next: View) => void;
  onCancel: () => void;
}) {
  const [code, set_code] = useState("");
  const enable = usePress<void, View>({
    run: async (press) => {
      const reply = await press.commit(() => api_call(AUTH_ROUTES.twoFactorEnable, { body: { code } }));
      return { name: "codes", codes: reply.recoveryCodes };
    },
    // Turned on, even when the user cancelled meanwhile: its backup codes are offered only now.
    kept: onMade,
  });
  const busy = enable.isPending || enable.isSuccess;
  const error = enable.error;
  const cancel = () => {
    enable.reset();
    onCancel();
  };
  function submit(event: FormEvent) {
    event.preventDefault();
    if (!app_code_ready(code) || busy) return;
    enable.mutate();
  }
  return (
    <div className="lx-stack">
      <h3>Scan this code with your authenticator app</h3>
      <div className={styles.twoStep}>
        <QrCode value={otpauthUri} />
        <form className={shared.form} onSubmit={submit}>
          <p className="lx-muted">
            Works with Google Authenticator, Microsoft Authenticator, Authy, 1Password, Bitwarden and others.
          </p>
          <p className="lx-muted">Can’t scan? Add an account by hand and type this key:</p>
          <div className={shared.buttons}>
            <span className={styles.secret}>{group_secret(secret)}</span>
            <CopyButton text={plain_secret(secret)} label="Copy key" />
          </div>
          <Field
            label="Code from the app"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={7}
            hint="Type the six digits the app shows for Lomarin."
            value={code}
            autoFocus
            onChange={(e) => set_code(e.target.value)}
          />
          <div className={shared.buttons}>
            <Button type="submit" variant="primary" disabled={!app_code_ready(code)} loading={busy}>
              Turn on
            </Button>
            <Button variant="ghost" onClick={cancel}>
              Cancel
            </Button>
          </div>
          {error !== null && <InlineError>{error_message(error)}</InlineError>}
        </form>
      </div>
    </div>
  );
}

const FORM_WORDS = {
  password: { heading: "Turn on two-step sign-in", submit: "Continue", variant: "primary" },
  disable: { heading: "Turn off two-step sign-in", submit: "Turn off", variant: "danger" },
  regenerate: { heading: "Make new backup codes", submit: "Make new codes", variant: "primary" },
} as const;

function PasswordForm({
  mode,
  onDone,
  onMade,
  onCancel,
}: {
  mode: "password" | "disable" | "regenerate";
  /** Moves on to the next view, while the form is still the one shown. */
  onDone: (next: View) => void;
  /** Hears a change the server made (turned off, new codes), even once the form was cancelled. */
  onMade?: (next: View) => void;
  onCancel: () => void;
}) {
  const [password, set_password] = useState("");
  const [code, set_code] = useState("");
  const words = FORM_WORDS[mode];
  const needs_code = mode !== "password";
  const ready = password !== "" && (!needs_code || second_factor_ready(code));
  const send = usePress<void, View>({
    key: mode,
    run: async (press) => {
      if (mode === "password") {
        const reply = await press.step(() => api_call(AUTH_ROUTES.twoFactorSetup, { body: { password } }));
        return { name: "scan", secret: reply.secret, otpauthUri: reply.otpauthUri };
      }
      if (mode === "disable") {
        await press.commit(() => api_call(AUTH_ROUTES.twoFactorDisable, { body: { password, code: code.trim() } }));
        return { name: "idle" };
      }
      const reply = await press.commit(() =>
        api_call(AUTH_ROUTES.twoFactorRecoveryCodes, { body: { password, code: code.trim() } }),
      );
      return { name: "codes", codes: reply.recoveryCodes };
    },
    kept: mode === "password" ? undefined : onMade,
    done: onDone,
  });
  // Busy until the next view replaces the form.
  const busy = send.isPending || send.isSuccess;
  const error = send.error;
  const cancel = () => {
    send.reset();
    onCancel();
  };
  function submit(event: FormEvent) {
    event.preventDefault();
    if (!ready || busy) return;
    send.mutate();
  }
  return (
    <form className={shared.form} onSubmit={submit}>
      <h3>{words.heading}</h3>
      <PasswordField
        label="Your password"
        autoComplete="current-password"
        value={password}
        autoFocus
        onChange={(e) => set_password(e.target.value)}
      />
      {needs_code && (
        <Field
          label="Code from your authenticator app, or a backup code"
          autoComplete="one-time-code"
          maxLength={16}
          hint={mode === "regenerate" ? "Your old backup codes stop working." : undefined}
          value={code}
          onChange={(e) => set_code(e.target.value)}
        />
      )}
      <div className={shared.buttons}>
        <Button type="submit" variant={words.variant} disabled={!ready} loading={busy}>
          {words.submit}
        </Button>
        <Button variant="ghost" onClick={cancel}>
          Cancel
        </Button>
      </div>
      {error !== null && <InlineError>{error_message(error)}</InlineError>}
    </form>
  );
}

/** Two-step sign-in: its status and the steps that turn it on or off and renew the backup codes. */
export function TwoStepSection() {
  const client = useQueryClient();
  const status = useQuery(settings_queries.two_factor());
  const [view, set_view] = useState<View>({ name: "idle" });
  const heading = useRef<HTMLHeadingElement>(null);
  const was_idle = useRef(true);
  useEffect(() => {
    // Back from a form or the codes: the focus would fall to the page; it goes to the section.
    if (view.name === "idle" && !was_idle.current) heading.current?.focus();
    was_idle.current = view.name === "idle";
  }, [view]);
  const refresh = () => void client.invalidateQueries({ queryKey: QUERY_KEYS.twoFactor });
  const to = (next: View) => {
    set_view(next);
    if (next.name !== "password" && next.name !== "confirm") refresh();
  };
  // A change the server made, whatever the user did meanwhile: the status is read again, and
  // backup codes, shown only this once, take the place of any form opened since.
  const made = (next: View) => {
    if (next.name === "codes") set_view(next);
    refresh();
  };
  const idle = () => set_view({ name: "idle" });

  let body = null;
  if (view.name === "password") body = <PasswordForm mode="password" onDone={to} onCancel={idle} />;
  else if (view.name === "confirm") {
    body = <PasswordForm mode={view.action} onDone={set_view} onMade={made} onCancel={idle} />;
  } else if (view.name === "scan") {
    body = <ScanView secret={view.secret} otpauthUri={view.otpauthUri} onMade={made} onCancel={idle} />;
  } else if (view.name === "codes") body = <CodesView codes={view.codes} onDone={idle} />;
  else if (status.data && !status.data.enabled) {
    body = (
      <div className="lx-stack">
        <p className="lx-muted">
          With it on, signing in needs your password and a code from an authenticator app on your phone. A stolen
          password alone is no longer enough.
        </p>
        <div className={shared.buttons}>
          <Button variant="primary" onClick={() => set_view({ name: "password" })}>
            Turn on two-step sign-in
          </Button>
        </div>
      </div>
    );
  } else if (status.data) {
    const line = backup_codes_line(status.data.recoveryCodesLeft);
    body = (
      <div className="lx-stack">
        <p className="lx-muted">{two_step_on_sentence(status.data, (time) => format_date(time))}</p>
        <p className={cx(line.attention && shared.attentionText)}>{line.text}</p>
        <div className={shared.buttons}>
          <Button size="small" onClick={() => set_view({ name: "confirm", action: "regenerate" })}>
            New backup codes
          </Button>
          <Button size="small" onClick={() => set_view({ name: "confirm", action: "disable" })}>
            Turn off
          </Button>
        </div>
      </div>
    );
  }

  return (
    <section className="lx-section" aria-labelledby="settings-two-step">
      <div className={shared.sectionHead}>
        <h2 id="settings-two-step" ref={heading} tabIndex={-1}>
          Two-step sign-in
          {status.data && view.name === "idle" && (
            <Badge tone={status.data.enabled ? "protected" : "neutral"}>{status.data.enabled ? "On" : "Off"}</Badge>
          )}
        </h2>
      </div>
      <div className={cx("lx-panel", styles.sectionBody)}>
        {status.isError && status.data === undefined ? <InlineError>{error_message(status.error)}</InlineError> : body}
      </div>
    </section>
  );
}
