import { PLATFORM_WORDS } from "../../platform_words";

export interface LedgerRow {
  data: string;
  where: "Lomarin server" | "This PC" | "Your browser";
  protection: string;
  why: string;
  kept: string;
  /** For what lives on this PC: exactly where. */
  place?: string;
}

const SERVER = "Lomarin server" as const;
const PC = "This PC" as const;

/** Everything Lomarin itself keeps about the user, in the order the table shows it. */
export const LEDGER_ROWS: readonly LedgerRow[] = [
  {
    data: "Email address",
    where: SERVER,
    protection: "Stored as you typed it",
    why: "To sign you in and find your account when you ask support for help",
    kept: "Until you delete your account",
  },
  {
    data: "Password",
    where: SERVER,
    protection: "Only an Argon2id hash. The password itself is never stored",
    why: "To check your password when you sign in",
    kept: "Until you change it or delete your account",
  },
  {
    data: "Two-step sign-in",
    where: SERVER,
    protection: "The authenticator key is encrypted with your account key; backup codes are kept only as keyed hashes",
    why: "To check your codes when you sign in",
    kept: "Until you turn it off or delete your account",
  },
  {
    data: "Sessions",
    where: SERVER,
    protection: "Approximate network (/24) and a device summary. Never your full IP address or browser string",
    why: "So you can see and end sessions",
    kept: "Removed 30 days after a session ends",
  },
  {
    data: "Security activity",
    where: SERVER,
    protection: "What happened (for example a sign-in or a password change), when, and the approximate network",
    why: "So you can spot sign-ins and changes that weren’t you",
    kept: "One year",
  },
  {
    data: "Verified accounts and your identity graph",
    where: SERVER,
    protection: "Encrypted with a key unique to your account",
    why: "To map and monitor your exposure",
    kept: "Until you remove the account or delete your Lomarin account",
  },
  {
    data: "Profiles read in your browser",
    where: SERVER,
    protection:
      "Name, bio, links and picture address of your own profile on platforms Lomarin can’t read itself, encrypted with your account key",
    why: "So scans include those accounts",
    kept: "Until you remove the account",
  },
  {
    data: "Scan history (Exposure Replay)",
    where: SERVER,
    protection: "Encrypted with your account key",
    why: "To show how your exposure changes over time",
    kept: "Every scan for a week, then one a day up to 90 days, one a week up to a year, then one a month",
  },
  {
    data: "Watch alerts",
    where: SERVER,
    protection: "Title and details encrypted with your account key",
    why: "To tell you what changed",
    kept: "Until you delete your account",
  },
  {
    data: "Canary addresses",
    where: SERVER,
    protection:
      "The address and the site’s domain as they are, so mail can be routed; your label encrypted. For each mail only the sender’s domain is recorded",
    why: "To tell you when an address reaches someone new",
    kept: "Until you delete your account",
  },
  {
    data: "Canary inbox",
    where: SERVER,
    protection:
      "A text-only copy of mail to your Canary addresses (no images, no trackers), encrypted with your account key. At most 200 messages",
    why: "So you can confirm sign-ups made with a Canary address",
    kept: "Deleted after seven days",
  },
  {
    data: "Removals and look-alike accounts",
    where: SERVER,
    protection:
      "The data broker and your description of each removal, and look-alike handles and links, encrypted with your account key",
    why: "To track removal requests and accounts that imitate you",
    kept: "Until you delete them or your account",
  },
  {
    data: "Relay connections",
    where: SERVER,
    protection: "Each connection’s name, public key and tunnel address. The private key stays on your device",
    why: "To let your devices use Relay",
    kept: "Until you delete your account",
  },
  {
    data: "Connected browsers",
    where: SERVER,
    protection:
      "Which browser and extension version. The description (for example “Chrome 131 on Linux”) is encrypted, and the extension’s pass is kept only as a keyed hash",
    why: "So the Lomarin extension can act for your account",
    kept: "Until you disconnect the browser, change your password or sign out everywhere else",
  },
  {
    data: "Connected mailboxes and what was found",
    where: SERVER,
    protection:
      "The address, encrypted. For each finding only the sender’s domain (encrypted), a category, dates and a count. Never subjects or contents",
    why: "To show your accounts, security emails and broker replies found in your mail",
    kept: "Until you remove the mailbox or delete your account",
  },
  {
    data: "Your sign-in",
    where: PC,
    protection: PLATFORM_WORDS.ledgerSignIn,
    why: "To keep you signed in",
    kept: "Until you sign out or uninstall",
    place: PLATFORM_WORDS.placeCredentials,
  },
  {
    data: "Mailbox passwords and sign-ins",
    where: PC,
    protection: PLATFORM_WORDS.ledgerMailboxSecrets,
    why: "To read your mailboxes on this PC",
    kept: "Until you remove the mailbox or clear this PC in Settings",
    place: PLATFORM_WORDS.placeCredentials,
  },
  {
    data: "Settings and mail progress",
    where: PC,
    protection: PLATFORM_WORDS.ledgerSettingsFolder,
    why: "To remember your choices and which mail was already read",
    kept: "Until you uninstall",
    place: PLATFORM_WORDS.placeDataFolder,
  },
  {
    data: "App logs",
    where: PC,
    protection: "Event names and counts only. No emails, handles, tokens or scan contents",
    why: "To diagnose problems if you contact support",
    kept: "Rotated daily, kept for 14 days",
    place: PLATFORM_WORDS.placeLogFolder,
  },
  {
    data: "Extension pairing",
    where: "Your browser",
    protection: "The extension’s own storage, which websites can’t read",
    why: "So the extension can act for your account",
    kept: "Until you disconnect the browser",
  },
];
