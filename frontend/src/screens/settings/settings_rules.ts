import type { SecurityEvent, TwoFactorStatusReply } from "../../contract/records";

export const SETTINGS_TABS = [
  { id: "account", label: "Account" },
  { id: "security", label: "Security" },
  { id: "notifications", label: "Notifications" },
  { id: "app", label: "This app" },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]["id"];

/** The tab an address asks for; a missing or unknown value gives the account tab. */
export function parse_tab(value: string | null | undefined): SettingsTab {
  return SETTINGS_TABS.find((tab) => tab.id === value)?.id ?? "account";
}

/** The tab a key moves to from the current one; null for keys the tab list leaves alone. */
export function tab_for_key(current: SettingsTab, key: string): SettingsTab | null {
  const index = SETTINGS_TABS.findIndex((tab) => tab.id === current);
  const count = SETTINGS_TABS.length;
  switch (key) {
    case "ArrowRight":
      return SETTINGS_TABS[(index + 1) % count]!.id;
    case "ArrowLeft":
      return SETTINGS_TABS[(index - 1 + count) % count]!.id;
    case "Home":
      return SETTINGS_TABS[0].id;
    case "End":
      return SETTINGS_TABS[count - 1]!.id;
    default:
      return null;
  }
}

export const BACKUP_CODES_HEADER = "Lomarin backup codes (each one works once)";

/** The text of the backup-codes file: the header, an empty line, one code a line, each ended by a line feed. */
export function backup_codes_text(codes: readonly string[]): string {
  return [BACKUP_CODES_HEADER, "", ...codes].map((line) => `${line}\n`).join("");
}

/** The line about backup codes left, and whether it needs attention. */
export function backup_codes_line(left: number): { text: string; attention: boolean } {
  if (left <= 0) {
    return {
      text: "No backup codes left. Make new ones so you can still sign in if you lose your phone.",
      attention: true,
    };
  }
  const soon = left <= 2;
  return {
    text: `${left} ${left === 1 ? "backup code" : "backup codes"} left.${soon ? " Make new ones soon." : ""}`,
    attention: soon,
  };
}

/** The two-step status sentence while it is on. */
export function two_step_on_sentence(status: Pick<TwoFactorStatusReply, "enabledAt">, date: (time: string) => string) {
  return `On since ${status.enabledAt ? date(status.enabledAt) : "recently"}. Signing in needs your password and a code from your authenticator app.`;
}

/** The authenticator key in groups of four characters. */
export function group_secret(secret: string): string {
  return (secret.replace(/\s+/gu, "").match(/.{1,4}/gu) ?? []).join(" ");
}

/** The key without spaces, as copied. */
export function plain_secret(secret: string): string {
  return secret.replace(/\s+/gu, "");
}

/** True when the code typed from the app is exactly six digits once spaces are removed. */
export function app_code_ready(entry: string): boolean {
  return /^\d{6}$/u.test(entry.replace(/\s+/gu, ""));
}

/** True when a code or backup code is long enough to send. */
export function second_factor_ready(entry: string): boolean {
  return entry.trim().length >= 6;
}

const SECURITY_WORDS: Readonly<Record<string, string>> = {
  "auth.account_created": "Account created",
  "auth.login_failed": "Wrong password entered",
  "auth.login_throttled": "Sign-in attempts slowed down after several wrong passwords",
  "auth.account_targeted": "Many wrong passwords for this account",
  "auth.password_changed": "Password changed",
  "auth.password_reset": "Password reset with a code",
  "auth.reset_code_issued_by_support": "Lomarin support issued a password reset code",
  "auth.refresh_reuse": "A copied session was blocked and signed out",
  "auth.2fa_enabled": "Two-step sign-in turned on",
  "auth.2fa_disabled": "Two-step sign-in turned off",
  "auth.2fa_failed": "Wrong sign-in code entered",
  "auth.2fa_reset_by_staff": "Lomarin support switched off two-step sign-in",
  "auth.recovery_code_used": "Backup code used",
  "auth.recovery_codes_replaced": "New backup codes made",
  "account.verified": "Account verified",
  "account.deleted": "Account deleted",
  "connection.browser_paired": "A browser was connected",
  "connection.mailbox_added": "A mailbox was connected",
};

export function security_event_words(kind: string): string {
  return Object.prototype.hasOwnProperty.call(SECURITY_WORDS, kind) ? SECURITY_WORDS[kind]! : "Security event";
}

export function security_event_needs_check(event: Pick<SecurityEvent, "severity">): boolean {
  return event.severity === "high" || event.severity === "critical";
}

/** Today's date in UTC as year-month-day, the date "save_text" files are named with. */
export function save_date(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}
