/** The page's storage key of the last e-mail address that signed in. */
export const LAST_EMAIL_KEY = "lomarin.lastEmail";

/**
 * The longest address the server takes. Kept here rather than read from the API contract, so the
 * first screen does not load the contract's records (a contract test holds the two together).
 */
export const EMAIL_MAX = 254;

/** No white space; something, one at sign, something, a dot, something. */
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/u;

/** Stores the address, trimmed and lower-cased, when it looks like one. */
export function remember_email(text: string): void {
  const value = text.trim().toLowerCase();
  if (!ADDRESS.test(value)) return;
  try {
    window.localStorage.setItem(LAST_EMAIL_KEY, value);
  } catch {
    // Storage may be unavailable; the address is then simply not remembered.
  }
}

export function last_email(): string {
  try {
    return window.localStorage.getItem(LAST_EMAIL_KEY) ?? "";
  } catch {
    return "";
  }
}

export function forget_email(): void {
  try {
    window.localStorage.removeItem(LAST_EMAIL_KEY);
  } catch {
    // Nothing stored that we could reach.
  }
}
