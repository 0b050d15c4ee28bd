import type { Issue } from "../contract/errors";

export type { Issue };

/** Who is signed in on this PC, as the native side reports it. */
export interface AuthStatus {
  signedIn: boolean;
  email: string | null;
  userId: string | null;
  /** True only in the reply of a sign-in that needs the second factor. */
  twoFactorRequired?: boolean;
}

export type Motion = "system" | "reduced";

export interface Notifications {
  watch: boolean;
  canary: boolean;
  mailSecurity: boolean;
}

export interface Settings {
  apiBaseUrl: string;
  motion: Motion;
  keepInTray: boolean;
  notifications: Notifications;
}

export interface AppInfo {
  version: string;
}

export type MailAuthMethod = "app_password" | "google" | "microsoft";

export interface MailPreset {
  id: string;
  name: string;
  note: string | null;
  methods: MailAuthMethod[];
  appPasswordUrl: string | null;
}

export interface MailPresets {
  presets: MailPreset[];
  oauth: { google: boolean; microsoft: boolean };
}

export interface MailConnectInput {
  provider: string;
  address: string;
  method: MailAuthMethod;
  password: string | null;
  host: string | null;
  port: number | null;
}

export interface MailScanSummary {
  messages: number;
  findings: number;
  alerts: number;
}

export interface LocalMailbox {
  id: string;
  lastScanAt: string | null;
  lastError: string | null;
}

export type SaveTextKind = string;

export interface RelayKey {
  requestId: string;
  publicKey: string;
}

export type LogLevel = "error" | "warn" | "info";
