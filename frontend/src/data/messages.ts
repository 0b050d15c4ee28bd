import { PLATFORM_WORDS } from "../platform_words";
import { CommandError } from "./command";

const MALFORMED = "Lomarin’s server didn’t understand the request. Update Lomarin, then try again.";

/** The text a screen shows for each error code. */
export const MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  NETWORK_UNAVAILABLE: "Lomarin can’t connect right now. Check your internet connection and try again.",
  SERVICE_UNAVAILABLE: "Lomarin’s server is temporarily unavailable. Try again in a moment.",
  INVALID_CREDENTIALS: "That email and password don’t match an account.",
  ACCOUNT_LOCKED: "This account is locked. Contact support to unlock it.",
  RATE_LIMITED: "Too many attempts. Wait a moment, then try again.",
  PASSWORD_TOO_WEAK: "Choose a longer or less common password. Passwords found in known data breaches are refused.",
  TOKEN_INVALID: "This reset code has expired or was already used. Ask support for a new one.",
  EMAIL_TAKEN: "An account with this email already exists. Sign in instead.",
  VALIDATION_FAILED: "Some details aren’t valid. Check them and try again.",
  SEED_NOT_VERIFIED: "Verify at least one account you own before running a scan.",
  SCAN_IN_PROGRESS: "A scan is already running.",
  SCAN_FAILED: "Lomarin could not complete this scan.",
  VERIFICATION_FAILED:
    "Lomarin couldn’t find the code on that profile yet. Save your profile, wait a few seconds, then check again.",
  UPSTREAM_UNAVAILABLE: "That site didn’t respond. Try again in a minute.",
  PROVIDER_NOT_CONFIGURED: "This service isn’t available on your Lomarin server.",
  LIMIT_REACHED: "You’ve reached the limit for these. Remove one you no longer need, then try again.",
  PAYLOAD_TOO_LARGE: "That’s too large to send. Try a smaller file or less text.",
  MALFORMED_REQUEST: MALFORMED,
  UNSUPPORTED_MEDIA_TYPE: MALFORMED,
  CSRF_FAILED: "The request was refused for your safety. Reload and try again.",
  SECURE_STORAGE_UNAVAILABLE: `${PLATFORM_WORDS.credentialStore} isn’t available, so Lomarin can’t store your sign-in securely.`,
  NOT_FOUND: "That item no longer exists.",
  CONFLICT: "That already exists.",
  FORBIDDEN: "That action isn’t allowed.",
  UNAUTHENTICATED: "Your session ended. Sign in again.",
  SAVE_FAILED: "Lomarin couldn’t save the file there. Choose another folder.",
  MAIL_SIGN_IN_FAILED:
    "The mailbox didn’t accept the sign-in. Check the address and the (app) password, and that IMAP access is switched on.",
  MAIL_SERVER_UNREACHABLE: "The mail server didn’t answer. Check the server name and your connection, then try again.",
  MAIL_INBOX_UNAVAILABLE: "Lomarin signed in but couldn’t open the inbox.",
  MAIL_CHECK_TIMEOUT: "The mail server was too slow, so Lomarin stopped the check. Try again later.",
  OAUTH_NOT_CONFIGURED: "Signing in with Google or Microsoft isn’t set up in this version of Lomarin yet.",
  OAUTH_CANCELLED: "The sign-in was cancelled. Nothing was connected.",
  OAUTH_FAILED: "The sign-in didn’t complete. Try again.",
  OAUTH_TIMEOUT: "The sign-in took too long. Try again.",
  BROWSER_NOT_FOUND:
    "Lomarin couldn’t find that browser on this PC. Open its extension page yourself: type chrome://extensions in the address bar.",
  EXTENSION_MISSING: "The Lomarin extension folder is missing. Reinstall Lomarin to get it back.",
  TWO_FACTOR_INVALID: "That code didn’t work. Check the time on your phone and use the newest code.",
  INTERNAL: "Something went wrong on Lomarin’s side. Your data is safe — try again.",
});

/** The code of a `CommandError`; "INTERNAL" for any other error. */
export function error_code_of(error: unknown): string {
  return error instanceof CommandError ? error.code : "INTERNAL";
}

/** The table's text for the code, else the "INTERNAL" text. */
export function message_for_code(code: string): string {
  return Object.prototype.hasOwnProperty.call(MESSAGES, code) ? MESSAGES[code]! : MESSAGES.INTERNAL!;
}

/** The text every screen shows for a failure. */
export function error_message(error: unknown): string {
  return message_for_code(error_code_of(error));
}

/**
 * The inputs a "VALIDATION_FAILED" answer names as refused, by their last name ("label" for
 * "body.label"); empty when the answer names none.
 */
export function refused_fields(error: unknown): ReadonlySet<string> {
  const issues = error instanceof CommandError && error.code === "VALIDATION_FAILED" ? (error.detail.issues ?? []) : [];
  return new Set(issues.map((issue) => issue.path.split(".").at(-1) ?? issue.path));
}
