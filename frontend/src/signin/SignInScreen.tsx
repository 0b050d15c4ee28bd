import { useQueryClient } from "@tanstack/react-query";
import { TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { commands } from "../data/commands";
import { error_code_of, error_message } from "../data/messages";
import { QUERY_KEYS } from "../data/query_keys";
import { app_queries } from "../data/app_queries";
import { forget_left_on_this_pc, LEFT_ON_THIS_PC_ADVICE, useLeftOnThisPc } from "../data/left_on_this_pc";
import { serialised_settings } from "../data/serial";
import type { AuthStatus, Settings } from "../data/types";
import { usePress } from "../data/use_press";
import { Button, InlineError } from "../ui/atoms";
import { Field, PasswordField } from "../ui/controls";
import { BrandPanel } from "./BrandPanel";
import { EMAIL_MAX, last_email, remember_email } from "./email";
import { usePasswordRating } from "./rating";
import { ServerAddressForm } from "./ServerAddressForm";
import styles from "./SignIn.module.css";
import { StrengthMeter } from "./StrengthMeter";

export type SignInMode = "signIn" | "create" | "code" | "reset";

const TEXTS: Record<SignInMode, { title: string; lead: string; submit: string }> = {
  signIn: { title: "Sign in", lead: "Continue to your privacy overview.", submit: "Sign in" },
  create: { title: "Create your account", lead: "It takes a minute.", submit: "Create account" },
  code: {
    title: "Two-step sign-in",
    lead: "Enter the six-digit code from your authenticator app.",
    submit: "Sign in",
  },
  reset: {
    title: "Reset your password",
    lead: "Open a ticket in the Lomarin Discord with your account email. Support sends you a reset code; enter it here with a new password.",
    submit: "Set new password",
  },
};

/** The code as the user typed it, without white space and hyphens. */
export function compact_code(code: string): string {
  return code.replace(/[\s-]/gu, "");
}

/** Whether a second-factor code has the right form: ten characters for a backup code, six digits otherwise. */
export function code_is_valid(code: string, backup: boolean): boolean {
  const compact = compact_code(code);
  return backup ? compact.length === 10 : /^\d{6}$/u.test(compact);
}

type Outcome =
  | { kind: "signed_in"; status: AuthStatus; email: string; server: string | undefined }
  | { kind: "second_factor" }
  | { kind: "reset_done" };

export function SignInScreen() {
  const client = useQueryClient();
  const [mode, set_mode] = useState<SignInMode>("signIn");
  const [email, set_email] = useState(last_email);
  const [password, set_password] = useState("");
  const [repeat, set_repeat] = useState("");
  const [code, set_code] = useState("");
  const [notice, set_notice] = useState<string | null>(null);
  const [backup, set_backup] = useState(false);
  const [server_shown, set_server_shown] = useState(false);
  const left_on_this_pc = useLeftOnThisPc();

  const needs_rating = mode === "create" || mode === "reset";
  const { rating, failed: rating_failed } = usePasswordRating(password, email, needs_rating);

  // Ctrl+Shift+S shows or hides the server address, only while this screen is shown.
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      if (event.ctrlKey && event.shiftKey && event.key.toLowerCase() === "s") {
        event.preventDefault();
        set_server_shown((shown) => !shown);
      }
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, []);

  /**
   * Shows the session a sign-in opened, whether or not the user is still on its form: the native
   * side keeps the last session it opened, so the page shows that one rather than a sign-in screen
   * over it. Not when someone is signed in already, and not when the server address has changed
   * since the sign-in was sent: moving to another server ends the previous server's session.
   */
  function complete_sign_in(outcome: Extract<Outcome, { kind: "signed_in" }>) {
    if (client.getQueryData<AuthStatus>(QUERY_KEYS.auth)?.signedIn === true) return;
    const server = client.getQueryData<Settings>(QUERY_KEYS.settings)?.apiBaseUrl;
    if (outcome.server !== undefined && server !== outcome.server) return;
    remember_email(outcome.email);
    forget_left_on_this_pc(client);
    // A new session starts at the overview.
    if (window.location.hash !== "#/") window.history.replaceState(window.history.state, "", "#/");
    client.setQueryData(QUERY_KEYS.auth, outcome.status);
  }

  // Moves on each time a server address is saved: an answer shows a form's next step only for the
  // mode and the server it was asked on, so going back or saving another address leaves the press
  // behind. A session the server opened is shown all the same (`complete_sign_in`).
  const [server_turn, set_server_turn] = useState(0);
  const call = usePress<void, Outcome>({
    key: `${mode} ${server_turn}`,
    run: async (press): Promise<Outcome> => {
      // The server the request goes to (the settings are read at start, so this rarely waits).
      const server = await client
        .fetchQuery({ ...app_queries.settings(), retry: false })
        .then((settings) => settings.apiBaseUrl)
        .catch(() => undefined);
      const opened = async (status: AuthStatus): Promise<Outcome> => {
        // A server address saved before the answer came is in force before the session is shown.
        await press.session.step(() => serialised_settings(client, async () => undefined));
        return { kind: "signed_in", status, email, server };
      };
      switch (mode) {
        case "signIn": {
          const status = await press.commit(() => commands.authLogin(email, password));
          return status.twoFactorRequired ? { kind: "second_factor" } : opened(status);
        }
        case "code":
          return opened(await press.commit(() => commands.authLogin2fa(code)));
        case "create":
          return opened(await press.commit(() => commands.authRegister(email, password)));
        case "reset":
          await press.step(() => commands.authReset(code, password));
          return { kind: "reset_done" };
      }
    },
    kept: (outcome) => {
      if (outcome.kind === "signed_in") complete_sign_in(outcome);
    },
    // A session opened is shown by `kept`; what is left is the form's next step.
    done: (outcome) => {
      if (outcome.kind === "second_factor") {
        set_code("");
        set_backup(false);
        set_mode("code");
      } else if (outcome.kind === "reset_done") {
        set_notice("Password changed. Sign in with your new password.");
        set_password("");
        set_repeat("");
        set_code("");
        set_mode("signIn");
      }
    },
    failed: (error) => {
      if (mode === "code" && error_code_of(error) === "CHALLENGE_INVALID") {
        call.reset();
        set_password("");
        set_mode("signIn");
        set_notice("That took too long. Sign in again.");
      }
    },
  });

  // A new mode takes the keyboard to its first empty field (its heading when every field is
  // filled), so a keyboard or screen-reader user lands on what the new form asks for. Code modes
  // focus their own field.
  const form_ref = useRef<HTMLFormElement>(null);
  const first_mode = useRef(true);
  useEffect(() => {
    if (first_mode.current) {
      first_mode.current = false;
      return;
    }
    const form = form_ref.current;
    if (!form || (form.contains(document.activeElement) && document.activeElement?.tagName === "INPUT")) return;
    const inputs = [...form.querySelectorAll<HTMLInputElement>("input:not([type=hidden])")];
    const target = inputs.find((input) => input.value === "") ?? form.querySelector<HTMLElement>("h1");
    if (target instanceof HTMLHeadingElement) target.setAttribute("tabindex", "-1");
    target?.focus();
  }, [mode]);

  function switch_mode(next: SignInMode) {
    call.reset();
    set_notice(null);
    set_password("");
    set_repeat("");
    set_mode(next);
  }

  const mismatch = needs_rating && repeat !== "" && repeat !== password;
  let valid = false;
  if (mode === "signIn") valid = email !== "" && password !== "";
  if (mode === "code") valid = code_is_valid(code, backup);
  if (mode === "create") valid = rating.accepted && repeat === password && email !== "";
  if (mode === "reset") valid = rating.accepted && repeat === password && code !== "";

  function submit(event: FormEvent) {
    event.preventDefault();
    if (!valid || call.isPending) return;
    call.mutate();
  }

  // Someone filling in the form is about to see their graph drawn: the drawing's engine and the
  // graph's check get ready meanwhile (once, and only once the user acts, so an untouched screen
  // starts nothing).
  const warmed = useRef(false);
  function get_drawing_ready() {
    if (warmed.current || mode !== "signIn") return;
    warmed.current = true;
    import("../screens/graph/layout_async").then(
      (layout) => layout.warm_layout_worker({ exercise: true }),
      () => undefined,
    );
    import("../data/graph_check_warm").then(
      (check) => check.warm_graph_check(),
      () => undefined,
    );
  }

  const texts = TEXTS[mode];
  return (
    <div className={styles.screen}>
      <BrandPanel />
      <section className={styles.formPanel}>
        <div className={styles.column}>
          <form
            ref={form_ref}
            className={styles.form}
            onSubmit={submit}
            onInput={get_drawing_ready}
            noValidate
            aria-labelledby="sign-in-title"
          >
            <header key={mode} className={styles.header}>
              <h1 id="sign-in-title">{texts.title}</h1>
              <p className={styles.modeLead}>{texts.lead}</p>
            </header>

            {notice && (
              <p className={styles.notice} role="status">
                {notice}
              </p>
            )}

            {left_on_this_pc && (
              <InlineError>
                Your account is deleted, but Lomarin couldn’t clear this PC. {error_message(left_on_this_pc.error)}{" "}
                {LEFT_ON_THIS_PC_ADVICE}
              </InlineError>
            )}

            {mode === "code" &&
              (backup ? (
                <Field
                  key="backup"
                  label="Backup code"
                  autoComplete="one-time-code"
                  inputMode="text"
                  spellCheck={false}
                  autoFocus
                  maxLength={16}
                  required
                  value={code}
                  onChange={(event) => set_code(event.target.value)}
                  hint="One of the codes you saved when you turned on two-step sign-in, like ABCDE-12345. Each works once."
                />
              ) : (
                <Field
                  key="authenticator"
                  label="Authenticator code"
                  autoComplete="one-time-code"
                  inputMode="numeric"
                  spellCheck={false}
                  autoFocus
                  maxLength={7}
                  required
                  value={code}
                  onChange={(event) => set_code(event.target.value)}
                  hint="Open your authenticator app and type the current code for Lomarin."
                />
              ))}

            {(mode === "signIn" || mode === "create") && (
              <Field
                label="Email"
                type="email"
                autoComplete="email"
                maxLength={EMAIL_MAX}
                required
                value={email}
                onChange={(event) => set_email(event.target.value)}
              />
            )}

            {mode === "create" && (
              <div className={styles.warning}>
                <TriangleAlert size={16} strokeWidth={1.8} aria-hidden="true" />
                <p>
                  Use an email address you really own. Lomarin doesn’t send a confirmation, but if the address isn’t
                  yours, we can’t verify you and can’t reset your password.
                </p>
              </div>
            )}

            {mode === "reset" && (
              <Field
                label="Reset code"
                autoComplete="one-time-code"
                spellCheck={false}
                required
                value={code}
                onChange={(event) => set_code(event.target.value)}
                hint="The code from your support ticket. It works once and expires after an hour."
              />
            )}

            {mode !== "code" && (
              <PasswordField
                label={mode === "signIn" ? "Password" : "New password"}
                autoComplete={mode === "signIn" ? "current-password" : "new-password"}
                required
                value={password}
                onChange={(event) => set_password(event.target.value)}
              />
            )}

            {needs_rating && (
              <>
                <StrengthMeter rating={rating} />
                <PasswordField
                  label="Repeat password"
                  autoComplete="new-password"
                  required
                  value={repeat}
                  onChange={(event) => set_repeat(event.target.value)}
                  error={mismatch ? "The passwords don’t match." : undefined}
                />
              </>
            )}

            {needs_rating && rating_failed && (
              <InlineError>
                Lomarin couldn’t load its password checker, so the password can’t be rated. Reload the page and try
                again.
              </InlineError>
            )}

            {call.isError && <InlineError>{error_message(call.error)}</InlineError>}

            <Button
              type="submit"
              variant="primary"
              loading={call.isPending}
              disabled={!valid}
              className={styles.submit}
            >
              {texts.submit}
            </Button>

            <div className={styles.links}>
              {mode === "code" && (
                <>
                  <button
                    type="button"
                    className="lx-link-button"
                    onClick={() => {
                      set_backup((value) => !value);
                      set_code("");
                      call.reset();
                    }}
                  >
                    {backup ? "Use the authenticator app" : "Use a backup code instead"}
                  </button>
                  <button type="button" className="lx-link-button" onClick={() => switch_mode("signIn")}>
                    Back
                  </button>
                </>
              )}
              {mode === "signIn" && (
                <>
                  <button type="button" className="lx-link-button" onClick={() => switch_mode("create")}>
                    Create an account
                  </button>
                  <button type="button" className="lx-link-button" onClick={() => switch_mode("reset")}>
                    Forgot password?
                  </button>
                </>
              )}
              {(mode === "create" || mode === "reset") && (
                <button type="button" className="lx-link-button" onClick={() => switch_mode("signIn")}>
                  I already have an account
                </button>
              )}
            </div>
          </form>
          {server_shown && <ServerAddressForm onSaved={() => set_server_turn((turn) => turn + 1)} />}
        </div>
      </section>
    </div>
  );
}
