import type {
  BrowserConnection,
  ConnectionFinding,
  FindingKind,
  MailboxConnection,
} from "../../contract/feature_records";
import type { MailAuthMethod, MailPreset, MailScanSummary } from "../../data/types";
import type { Tone } from "../../ui/atoms";
import { format_relative, time_ms } from "../../ui/time";

/** The fixed order of finding kinds: rows, badges and the filter follow it. */
export const KIND_ORDER: readonly FindingKind[] = ["security_alert", "broker", "account", "newsletter"];

export const KIND_BADGE: Record<FindingKind, { text: string; tone: Tone }> = {
  account: { text: "Account", tone: "neutral" },
  newsletter: { text: "Sends you email", tone: "neutral" },
  security_alert: { text: "Security email", tone: "exposed" },
  broker: { text: "Data broker", tone: "attention" },
};

const CATEGORY_WORD: Record<string, string> = {
  password_reset: "password reset",
  new_sign_in: "new sign-in",
  security_notice: "security notice",
};

export function category_word(category: string): string {
  return CATEGORY_WORD[category] ?? category;
}

const METHOD_WORD: Record<MailAuthMethod, string> = {
  app_password: "App password",
  google: "Signed in with Google",
  microsoft: "Signed in with Microsoft",
};

export function method_word(method: string): string {
  return METHOD_WORD[method as MailAuthMethod] ?? method;
}

const BROWSER_NAME: Record<string, string> = { chrome: "Chrome", edge: "Edge", brave: "Brave" };

export function browser_name(id: string): string {
  return BROWSER_NAME[id] ?? id;
}

export type FindingFilter = "all" | FindingKind;

export const FILTER_OPTIONS: readonly { value: FindingFilter; label: string }[] = [
  { value: "all", label: "Everything" },
  { value: "account", label: "Accounts" },
  { value: "security_alert", label: "Security" },
  { value: "broker", label: "Data brokers" },
  { value: "newsletter", label: "Sends you email" },
];

/** One service of "Found in your mail": the findings of one domain under the current filter. */
export interface ServiceRow {
  domain: string;
  kinds: FindingKind[];
  count: number;
  lastSeenAt: string;
  findings: ConnectionFinding[];
  open: boolean;
  securityCategories: string[];
}

/** Groups the findings of the chosen kind into one row per domain, ordered for reading. */
export function group_findings(findings: readonly ConnectionFinding[], filter: FindingFilter): ServiceRow[] {
  const rows = new Map<string, ServiceRow>();
  for (const finding of findings) {
    if (filter !== "all" && finding.kind !== filter) continue;
    let row = rows.get(finding.domain);
    if (!row) {
      row = {
        domain: finding.domain,
        kinds: [],
        count: 0,
        lastSeenAt: finding.lastSeenAt,
        findings: [],
        open: false,
        securityCategories: [],
      };
      rows.set(finding.domain, row);
    }
    row.findings.push(finding);
    row.count += finding.count;
    if (time_ms(finding.lastSeenAt) > time_ms(row.lastSeenAt)) row.lastSeenAt = finding.lastSeenAt;
    if (finding.status === "open") row.open = true;
    if (finding.category !== null && !row.securityCategories.includes(finding.category))
      row.securityCategories.push(finding.category);
  }
  for (const row of rows.values()) {
    const present = new Set(row.findings.map((finding) => finding.kind));
    row.kinds = KIND_ORDER.filter((kind) => present.has(kind));
  }
  const rank = (row: ServiceRow) => KIND_ORDER.indexOf(row.kinds[0] ?? "newsletter");
  return [...rows.values()].sort(
    (x, y) => Number(y.open) - Number(x.open) || rank(x) - rank(y) || time_ms(y.lastSeenAt) - time_ms(x.lastSeenAt),
  );
}

/** The muted line of a service row. */
export function service_line(row: ServiceRow, now: number = Date.now()): string {
  let line = `${row.count} ${row.count === 1 ? "email" : "emails"}, the latest ${format_relative(row.lastSeenAt, now)}`;
  if (row.securityCategories.length > 0) line += `. Security: ${row.securityCategories.map(category_word).join(", ")}`;
  return `${line}.`;
}

/** The web search that helps delete an account at a service. */
export function delete_account_search(domain: string): string {
  return `https://duckduckgo.com/?q=${encodeURIComponent(`delete account ${domain}`)}`;
}

/**
 * A mailbox address as the wizard accepts it: trimmed, no blanks or at signs before and after one
 * at sign, and a dot after it that is neither its first nor its last character.
 */
export function is_valid_address(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/u.test(text.trim());
}

/** The Port field as sent: empty gives 0, a text that is no number gives no port (the default). */
export function port_from_text(text: string): number | null {
  if (text.trim() === "") return 0;
  const value = Number(text);
  return Number.isNaN(value) ? null : value;
}

export type ConnectMethod = MailAuthMethod;

/** Which browser sign-ins the form offers for a preset. */
export function oauth_buttons(
  preset: MailPreset,
  oauth: { google: boolean; microsoft: boolean },
): ("google" | "microsoft")[] {
  return (["google", "microsoft"] as const).filter((method) => preset.methods.includes(method) && oauth[method]);
}

/** The input of `mail_connect` for the wizard's form. */
export function connect_input(
  preset: MailPreset,
  form: { address: string; password: string; host: string; port: string },
  method: MailAuthMethod,
) {
  const custom = preset.id === "imap";
  return {
    provider: preset.id,
    address: form.address,
    method,
    password: method === "app_password" ? form.password : null,
    host: custom ? form.host : null,
    port: custom ? port_from_text(form.port) : null,
  };
}

/** Seconds left on a pairing code: its expiry minus now, rounded, never below 0. */
export function seconds_left(expires_at: string, now: number): number {
  const left = Math.round((time_ms(expires_at) - now) / 1000);
  return Number.isNaN(left) ? 0 : Math.max(0, left);
}

/** "4:05": minutes, a colon, the seconds as two digits. */
export function format_countdown(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/**
 * The time left as a screen reader hears it: whole minutes, then "less than a minute", so the
 * polite announcement of the code box changes once a minute rather than every second.
 */
export function spoken_countdown(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  if (minutes === 0) return "less than a minute";
  return `${minutes} ${minutes === 1 ? "minute" : "minutes"}`;
}

/** The browsers the pairing wizard offers: those installed, or the three it supports when none is. */
export function offered_browsers(installed: readonly string[] | undefined): string[] {
  return installed && installed.length > 0 ? [...installed] : ["chrome", "edge", "brave"];
}

/** The first browser id in the list that was not connected when the wizard opened. */
export function newly_connected(
  browsers: readonly BrowserConnection[],
  before: ReadonlySet<string>,
): BrowserConnection | null {
  return browsers.find((browser) => !before.has(browser.id)) ?? null;
}

/** What the wizard says after the first check. */
export function first_check_line(summary: MailScanSummary): string {
  let line = `Checked ${summary.messages} emails: ${summary.findings} services found`;
  if (summary.alerts > 0) line += `, ${summary.alerts} security emails to look at in Watch`;
  return `${line}.`;
}

/** What a mailbox row says after "Check now". */
export function check_line(summary: MailScanSummary): string {
  let line = `${summary.messages} new emails checked, ${summary.findings} findings`;
  if (summary.alerts > 0) line += `, ${summary.alerts} security emails`;
  return `${line}.`;
}

/** The muted line of a mailbox row. */
/**
 * The muted line of a mailbox row. `local` is null when this PC's records could not be read: the
 * line then says nothing of where the mailbox is read rather than guess.
 */
export function mailbox_line(mailbox: MailboxConnection, local: boolean | null, now: number = Date.now()): string {
  const where = local === null ? "" : local ? " Read on this PC." : " Read on another PC.";
  const checked = mailbox.lastScanAt ? `Checked ${format_relative(mailbox.lastScanAt, now)}.` : "Not checked yet.";
  const open = mailbox.openFindings > 0 ? ` ${mailbox.openFindings} things to look at.` : "";
  return `${method_word(mailbox.authMethod)}.${where} ${checked}${open}`;
}

/** The muted line of a browser row. */
export function browser_line(browser: BrowserConnection, now: number = Date.now()): string {
  const seen = browser.lastSeenAt ? `, last active ${format_relative(browser.lastSeenAt, now)}` : "";
  return `Lomarin for Chrome ${browser.extensionVersion}. Connected ${format_relative(browser.verifiedAt, now)}${seen}.`;
}
