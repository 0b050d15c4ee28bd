/**
 * Words that name parts of the operating system. The page names only the platform it runs on;
 * a build for another platform fills in its own row.
 */
export interface PlatformWords {
  /** Where the sign-in is stored: the system's credential store. */
  readonly credentialStore: string;
  /** The setting that starts Lomarin when the user signs in to the computer. */
  readonly startWithSystem: string;
  /** The system's name where a sentence needs it ("Get WireGuard for …"). */
  readonly systemName: string;
  /** The motion choice that follows the system's own setting. */
  readonly followSystemMotion: string;
  /** The heading of the notification settings. */
  readonly notificationsHeading: string;
  /** Shown when the desktop refuses notifications. */
  readonly notificationsBlocked: string;
  /** What "start with the desktop" does, with the tray kept and without. */
  readonly startsInTray: string;
  readonly startsOpen: string;
  /** The Ledger's protection texts for what lives on this PC. */
  readonly ledgerSignIn: string;
  readonly ledgerMailboxSecrets: string;
  readonly ledgerSettingsFolder: string;
  /** Where on this PC the Ledger's rows live: the credential store, the data folder, the log folder. */
  readonly placeCredentials: string;
  readonly placeDataFolder: string;
  readonly placeLogFolder: string;
  /** How to make text recognition available for the picture check. */
  readonly textRecognitionHelp: string;
  /** Where a mailbox password is kept, as the mailbox form says it. */
  readonly mailPasswordStored: string;
}

const WORDS: Readonly<Record<"linux" | "windows", PlatformWords>> = {
  linux: {
    credentialStore: "The system keyring",
    startWithSystem: "Start when you sign in to your desktop",
    systemName: "Linux",
    followSystemMotion: "Follow the system",
    notificationsHeading: "Desktop notifications",
    notificationsBlocked:
      "Your desktop blocked notifications for Lomarin. Allow them in your desktop’s notification settings.",
    startsInTray: "Lomarin starts quietly in the tray when you sign in to your desktop.",
    startsOpen: "Lomarin opens when you sign in to your desktop.",
    ledgerSignIn: "Your desktop keyring (the Secret Service), unlocked with your login",
    ledgerMailboxSecrets: "Your desktop keyring (the Secret Service), unlocked with your login. Never sent to Lomarin",
    ledgerSettingsFolder: "The Lomarin folder in your home folder, readable only by you",
    placeCredentials: "The keyring",
    placeDataFolder: "$XDG_DATA_HOME/app.lomarin.desktop",
    placeLogFolder: "$XDG_DATA_HOME/app.lomarin.desktop/logs",
    textRecognitionHelp: "Install Tesseract with its English language data (tesseract-ocr-eng) to check text too.",
    mailPasswordStored: "Stored only in your desktop keyring on this PC. It never goes to Lomarin’s server.",
  },
  windows: {
    credentialStore: "Windows Credential Manager",
    startWithSystem: "Start with Windows",
    systemName: "Windows",
    followSystemMotion: "Follow Windows",
    notificationsHeading: "Windows notifications",
    notificationsBlocked: "Windows blocked notifications for Lomarin. Allow them in Windows Settings, Notifications.",
    startsInTray: "Lomarin starts quietly in the tray when you sign in to Windows.",
    startsOpen: "Lomarin opens when you sign in to Windows.",
    ledgerSignIn: "Windows Credential Manager, protected by your Windows account",
    ledgerMailboxSecrets: "Windows Credential Manager, protected by your Windows account. Never sent to Lomarin",
    ledgerSettingsFolder: "The Lomarin folder in your Windows profile",
    placeCredentials: "Windows Credential Manager",
    placeDataFolder: "%APPDATA%\\app.lomarin.desktop",
    placeLogFolder: "%LOCALAPPDATA%\\app.lomarin.desktop\\logs",
    textRecognitionHelp: "Add a Windows display language with text recognition in Settings → Time and language.",
    mailPasswordStored: "Stored only in Windows Credential Manager on this PC. It never goes to Lomarin’s server.",
  },
};

/** This build's words; Linux unless the build names another platform. */
export const PLATFORM_WORDS: PlatformWords =
  WORDS[(import.meta.env?.VITE_LOMARIN_PLATFORM as "linux" | "windows" | undefined) ?? "linux"] ?? WORDS.linux;
