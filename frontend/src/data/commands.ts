import { invoke_command } from "./command";
import type {
  AppInfo,
  AuthStatus,
  LocalMailbox,
  LogLevel,
  MailConnectInput,
  MailPresets,
  MailScanSummary,
  RelayKey,
  SaveTextKind,
  Settings,
} from "./types";

/**
 * One method per native command. Each passes its arguments under the command's key names and
 * returns the reply unchanged; every method but `log` rejects with `CommandError`.
 */
export const commands = {
  appReady: () => invoke_command<null>("app_ready"),
  appInfo: () => invoke_command<AppInfo>("app_info"),
  settingsGet: () => invoke_command<Settings>("settings_get"),
  settingsUpdate: (settings: Settings) => invoke_command<Settings>("settings_update", { settings }),
  openLogFolder: () => invoke_command<null>("open_log_folder"),
  clearThisPc: () => invoke_command<null>("clear_this_pc"),
  mailPresets: () => invoke_command<MailPresets>("mail_presets"),
  mailConnect: (input: MailConnectInput) => invoke_command<{ id: string; address: string }>("mail_connect", { input }),
  mailScan: (mailboxId: string) => invoke_command<MailScanSummary>("mail_scan", { mailboxId }),
  mailForget: (mailboxId: string) => invoke_command<null>("mail_forget", { mailboxId }),
  mailLocal: () => invoke_command<{ mailboxes: LocalMailbox[] }>("mail_local"),
  installedBrowsers: () => invoke_command<string[]>("installed_browsers"),
  openBrowserExtensions: (browser: string) => invoke_command<null>("open_browser_extensions", { browser }),
  revealExtensionFolder: () => invoke_command<string>("reveal_extension_folder"),
  authStatus: () => invoke_command<AuthStatus>("auth_status"),
  authLogin: (email: string, password: string) => invoke_command<AuthStatus>("auth_login", { email, password }),
  authLogin2fa: (code: string) => invoke_command<AuthStatus>("auth_login_2fa", { code }),
  saveText: (kind: SaveTextKind, contents: string, date: string) =>
    invoke_command<string | null>("save_text", { kind, contents, date }),
  authRegister: (email: string, password: string) => invoke_command<AuthStatus>("auth_register", { email, password }),
  authReset: (link: string, password: string) => invoke_command<null>("auth_reset", { link, password }),
  authLogout: () => invoke_command<null>("auth_logout"),
  postAnalyze: <T = unknown>(path: string) => invoke_command<T>("post_analyze", { path }),
  postExport: (source: string, destination: string, redactions: unknown[]) =>
    invoke_command<null>("post_export", { source, destination, redactions }),
  relayPrepareKey: () => invoke_command<RelayKey>("relay_prepare_key"),
  relayWriteConfig: (requestId: string, config: unknown, destination: string) =>
    invoke_command<null>("relay_write_config", { requestId, config, destination }),
  relayWireguardInstalled: () => invoke_command<boolean>("relay_wireguard_installed"),
  /** Relays an event to the program's log. Never fails towards its caller. */
  log: async (level: LogLevel, event: string, fields: Record<string, unknown> = {}): Promise<void> => {
    try {
      await invoke_command("log_event", { level, event, fields });
    } catch {
      // Logging must never break a screen.
    }
  },
};

export type Commands = typeof commands;
