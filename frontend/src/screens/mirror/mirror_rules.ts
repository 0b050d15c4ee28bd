import type { MirrorCandidate } from "../../contract/feature_records";
import type { Tone } from "../../ui/atoms";

export const LABEL_WORDS: Readonly<Record<MirrorCandidate["label"], { label: string; tone: Tone }>> = {
  possible_impersonation: { label: "Possible impersonation", tone: "exposed" },
  high_similarity: { label: "Very similar", tone: "attention" },
  review_recommended: { label: "Worth a look", tone: "neutral" },
};

const SIGNAL_WORDS: Readonly<Record<string, string>> = {
  username: "Username",
  avatar: "Profile picture",
  bio: "Bio",
  displayName: "Display name",
};

const PROVIDER_WORDS: Readonly<Record<string, string>> = {
  github: "GitHub",
  gitlab: "GitLab",
  reddit: "Reddit",
  devto: "DEV",
  hackernews: "Hacker News",
};

export function signal_word(key: string): string {
  return Object.prototype.hasOwnProperty.call(SIGNAL_WORDS, key) ? SIGNAL_WORDS[key]! : key;
}

export function provider_word(id: string): string {
  return Object.prototype.hasOwnProperty.call(PROVIDER_WORDS, id) ? PROVIDER_WORDS[id]! : id;
}

/** "A", "A and B", "A, B and C". */
export function join_names(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** The note after a check, and its tone. */
export function check_note(result: { checked: number; found: number }, checked_platforms: readonly string[]) {
  const start = `Checked ${result.checked} look-alike usernames.`;
  if (result.found > 0) return { text: `${start} ${result.found} need a look.`, tone: "attention" as Tone };
  const where = checked_platforms.length > 0 ? ` on ${join_names(checked_platforms)}` : "";
  return { text: `${start} Nothing imitates you${where} right now.`, tone: "verified" as Tone };
}

/** The similarity of a signal in whole percent. */
export function similarity_percent(value: number): number {
  return Math.round(value * 100);
}

/** The badges of a card, in order. */
export function candidate_badges(
  candidate: Pick<MirrorCandidate, "status" | "label">,
): { label: string; tone: Tone }[] {
  const badges: { label: string; tone: Tone }[] = [];
  if (candidate.status === "reported") badges.push({ label: "Reported", tone: "attention" });
  if (candidate.status === "confirmed_by_user") badges.push({ label: "Confirmed fake", tone: "exposed" });
  badges.push(
    candidate.status === "dismissed" ? { label: "Dismissed", tone: "neutral" } : LABEL_WORDS[candidate.label],
  );
  return badges;
}

/** The sentence under the heading naming what Mirror checks and what it cannot. */
export function mirror_intro(checked: readonly string[], browser_only: readonly string[]): string {
  let text =
    "Mirror looks for accounts that imitate yours: look-alike usernames with your picture, name or bio. It only checks variations of your own verified handles";
  if (checked.length > 0) text += `, on ${join_names(checked)}`;
  text += ".";
  if (browser_only.length > 0) {
    text += ` ${join_names(browser_only)} can only be read in your own browser, so Mirror can’t check them.`;
  }
  return text;
}
