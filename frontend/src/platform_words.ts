/**
 * Words that name parts of the operating system. The page names only the platform it runs on;
 * a build for another platform fills in its own row.
 */
export interface PlatformWords {
  /** Where the sign-in is stored: the system's credential store. */
  readonly credentialStore: string;
  /** The setting that starts Lomarin when the user signs in to the computer. */
  readonly startWithSystem: string;
}

const WORDS: Readonly<Record<"linux" | "windows", PlatformWords>> = {
  linux: {
    credentialStore: "The system keyring",
    startWithSystem: "Start when you sign in to your desktop",
  },
  windows: {
    credentialStore: "Windows Credential Manager",
    startWithSystem: "Start with Windows",
  },
};

/** This build's words; Linux unless the build names another platform. */
export const PLATFORM_WORDS: PlatformWords =
  WORDS[(import.meta.env?.VITE_LOMARIN_PLATFORM as "linux" | "windows" | undefined) ?? "linux"] ?? WORDS.linux;
