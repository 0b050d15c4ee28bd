import type { Incident, LockStepKey } from "../../contract/feature_records";

export type LockAction =
  { label: string; kind: "route"; to: string } | { label: string; kind: "external"; url: string };

export interface LockStep {
  key: LockStepKey;
  title: string;
  text: string;
  action: LockAction | null;
}

/** The public breach-check site the account-security step opens. */
export const BREACH_CHECK_URL = "https://haveibeenpwned.com/";

/** The eight steps of the incident plan, in order. */
export const LOCK_STEPS: readonly LockStep[] = [
  {
    key: "review_exposure",
    title: "See what is exposed right now",
    text: "A fresh scan started when you opened Lock. Check the strongest paths that connect your identities.",
    action: { label: "Open exposure paths", kind: "route", to: "/paths" },
  },
  {
    key: "account_security",
    title: "Secure your most important accounts",
    text: "Change the password of your email first, then every account that uses it. Turn on two-step sign-in with an authenticator app.",
    action: { label: "Check your email for breaches", kind: "external", url: BREACH_CHECK_URL },
  },
  {
    key: "active_sessions",
    title: "Sign out everywhere else",
    text: "End sessions you do not recognise — in Lomarin and in your email, social and cloud accounts.",
    action: { label: "Lomarin sessions", kind: "route", to: "/settings?tab=security" },
  },
  {
    key: "recovery_settings",
    title: "Check recovery options",
    text: "Someone who controls your recovery email or phone number can take over your accounts. Remove anything you no longer use.",
    action: null,
  },
  {
    key: "public_links",
    title: "Hide what links your identities",
    text: "Remove shared links, avatars and usernames that connect the parts of your life you keep apart.",
    action: { label: "Open fixes", kind: "route", to: "/fixes" },
  },
  {
    key: "removal_requests",
    title: "Ask people-search sites to remove you",
    text: "Start opt-outs for the brokers that list your address or phone number, and track them.",
    action: { label: "Open Reborn", kind: "route", to: "/reborn" },
  },
  {
    key: "enhanced_monitoring",
    title: "Hourly monitoring is on for a week",
    text: "Lomarin scans every hour while Lock is active and tells you about anything new.",
    action: { label: "Open Watch", kind: "route", to: "/watch" },
  },
  {
    key: "relay_status",
    title: "Hide your home connection",
    text: "If your address may be known, route your traffic through Relay so new sites do not see your home IP.",
    action: { label: "Open Relay", kind: "route", to: "/relay" },
  },
];

const STEP_BY_KEY = new Map(LOCK_STEPS.map((step) => [step.key, step]));

export function lock_step(key: LockStepKey): LockStep | undefined {
  return STEP_BY_KEY.get(key);
}

/** Handled steps (not pending), the total, and the heading that counts them. */
export function lock_progress(incident: Pick<Incident, "steps">) {
  const total = incident.steps.length;
  const handled = incident.steps.filter((step) => step.status !== "pending").length;
  return {
    handled,
    total,
    fraction: total === 0 ? 0 : handled / total,
    heading: `${handled} of ${total} steps handled`,
  };
}

/** The label of the button that puts a handled step back to pending. */
export function undo_label(status: "done" | "skipped"): string {
  return status === "done" ? "Undo" : "Skipped — undo";
}
