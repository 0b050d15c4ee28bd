import type { Removal, RemovalStatus } from "../../contract/feature_records";
import type { Tone } from "../../ui/atoms";
import { time_ms } from "../../ui/time";

export const REMOVAL_BADGES: Readonly<Record<RemovalStatus, { label: string; tone: Tone }>> = {
  queued: { label: "To do", tone: "neutral" },
  submitted: { label: "Submitted", tone: "attention" },
  confirmed_removed: { label: "Removed", tone: "verified" },
  reappeared: { label: "Came back", tone: "exposed" },
  failed: { label: "Refused", tone: "exposed" },
};

/** A card is due when its next check time is known and not later than when the card was first shown. */
export function is_due(removal: Pick<Removal, "nextCheckAt">, shown_at_ms: number): boolean {
  if (!removal.nextCheckAt) return false;
  const at = time_ms(removal.nextCheckAt);
  return !Number.isNaN(at) && at <= shown_at_ms;
}

export interface TimeWords {
  relative: (time: string) => string;
  date: (time: string) => string;
}

/** The muted sentence under a removal. */
export function removal_sentence(removal: Removal, words: TimeWords): string {
  switch (removal.status) {
    case "queued":
      return "Open the opt-out page, send the request, then mark it as submitted.";
    case "submitted": {
      const when = removal.nextCheckAt ? words.relative(removal.nextCheckAt) : "soon";
      return `Submitted ${words.date(removal.submittedAt ?? removal.createdAt)}. Check ${when} whether it is gone.`;
    }
    case "confirmed_removed": {
      const when = removal.nextCheckAt ? words.relative(removal.nextCheckAt) : "later";
      return `Removed ${words.date(removal.removedAt ?? removal.createdAt)}. Lomarin reminds you to check again ${when}, because brokers often relist people.`;
    }
    case "reappeared":
      return "It is back. Send the removal request again and mark it as submitted.";
    case "failed":
      return "The site refused. Some brokers need an email or ID check — see the broker’s instructions.";
  }
}

export type RemovalMove = "submit" | "gone" | "back" | "refused";

/** The status buttons a card offers, in order. */
export function removal_moves(status: RemovalStatus, due: boolean): RemovalMove[] {
  const moves: RemovalMove[] = [];
  if (status === "queued" || status === "reappeared" || status === "failed") moves.push("submit");
  if (status === "submitted" || due) moves.push("gone");
  if (status === "confirmed_removed" || status === "submitted") moves.push("back");
  if (status === "submitted") moves.push("refused");
  return moves;
}

export const MOVE_WORDS: Readonly<Record<RemovalMove, { label: string; status: Exclude<RemovalStatus, "queued"> }>> = {
  submit: { label: "I submitted it", status: "submitted" },
  gone: { label: "It’s gone", status: "confirmed_removed" },
  back: { label: "It came back", status: "reappeared" },
  refused: { label: "They refused", status: "failed" },
};

/** The line under the label: the site and how often the listing came back. */
export function removal_source(removal: Pick<Removal, "broker" | "recurrenceCount">): string {
  const name = removal.broker?.name ?? "Other site";
  if (removal.recurrenceCount <= 0) return name;
  return `${name}, came back ${removal.recurrenceCount} ${removal.recurrenceCount === 1 ? "time" : "times"}`;
}

/** The jurisdictions of a broker as shown in the table. */
export function jurisdiction_words(codes: readonly string[]): string {
  return codes.map((code) => (code === "GLOBAL" ? "Worldwide" : code)).join(", ");
}
