import { useEffect, useRef, useState } from "react";

export interface PasswordRating {
  score: number;
  label: string;
  accepted: boolean;
  advice: string;
}

export const EMPTY_RATING: PasswordRating = Object.freeze({ score: 0, label: "", accepted: false, advice: "" });

export const MIN_PASSWORD_LENGTH = 12;
const RATED_CHARACTERS = 128;
const LABELS = ["Too weak", "Weak", "Fair", "Strong", "Very strong"] as const;

interface EstimatorResult {
  score: number;
  feedback: { warning: string | null; suggestions: string[] };
}

export interface Estimator {
  check(password: string, user_inputs: string[]): EstimatorResult;
}

let estimator: Promise<Estimator> | null = null;

/**
 * Loads the password-strength estimator once, on first use: its core and its two dictionaries
 * are fetched in parallel. A failed load is forgotten, so the next rating tries again.
 */
export function load_estimator(): Promise<Estimator> {
  if (!estimator) {
    estimator = Promise.all([
      import("@zxcvbn-ts/core"),
      import("@zxcvbn-ts/language-common"),
      import("@zxcvbn-ts/language-en"),
    ]).then(([core, common, en]) => {
      const factory = new core.ZxcvbnFactory({
        translations: en.translations,
        graphs: common.adjacencyGraphs,
        dictionary: { ...common.dictionary, ...en.dictionary },
      });
      return { check: (password, inputs) => factory.check(password, inputs) };
    });
    estimator.catch(() => {
      estimator = null;
    });
  }
  return estimator;
}

/** Replaces the loader, for tests. */
export function set_estimator_for_tests(value: Promise<Estimator> | null): void {
  estimator = value;
}

/** The rating of a password with a loaded estimator. */
export function rate_with(tool: Estimator, password: string, email: string): PasswordRating {
  if (password === "") return EMPTY_RATING;
  const address = email.trim().toLowerCase();
  const local = address.split("@")[0] ?? "";
  const inputs = [address, local, "lomarin"].filter((input) => input !== "");
  const rated = Array.from(password).slice(0, RATED_CHARACTERS).join("");
  const result = tool.check(rated, inputs);
  const long_enough = password.length >= MIN_PASSWORD_LENGTH;
  const accepted = long_enough && result.score >= 3;
  const score = long_enough ? result.score : Math.min(result.score, 1);
  let advice = "";
  if (!accepted) {
    advice = long_enough
      ? result.feedback.warning || result.feedback.suggestions[0] || "Add a few more uncommon words."
      : `Use at least ${MIN_PASSWORD_LENGTH} characters.`;
  }
  return { score, label: LABELS[score] ?? LABELS[0], accepted, advice };
}

/** Rates a password, loading the estimator first when needed. */
export async function rate_password(password: string, email: string): Promise<PasswordRating> {
  if (password === "") return EMPTY_RATING;
  return rate_with(await load_estimator(), password, email);
}

export const RATING_DELAY_MS = 120;

/**
 * The rating of the password, computed 120 ms after the last change of either input; a result
 * that arrives after a newer change is dropped. `failed` is true when the estimator could not be
 * loaded (the rating then stays empty and the form cannot be sent).
 */
export function usePasswordRating(
  password: string,
  email: string,
  enabled = true,
): { rating: PasswordRating; failed: boolean } {
  // The rating remembers what it was computed for: while a newer rating is pending, the old one
  // is still drawn but never counts as accepted.
  const [rated, set_rated] = useState<{ rating: PasswordRating; password: string; email: string }>({
    rating: EMPTY_RATING,
    password: "",
    email: "",
  });
  const [failed, set_failed] = useState(false);
  const generation = useRef(0);

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    if (!enabled) return;
    // An empty password is never rated: the render below answers the empty rating for it.
    if (password === "") return;
    const timer = window.setTimeout(() => {
      rate_password(password, email).then(
        (result) => {
          if (generation.current !== mine) return;
          set_failed(false);
          set_rated({ rating: result, password, email });
        },
        () => {
          if (generation.current !== mine) return;
          set_failed(true);
          set_rated({ rating: EMPTY_RATING, password, email });
        },
      );
    }, RATING_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [password, email, enabled]);

  if (!enabled || password === "") return { rating: EMPTY_RATING, failed: false };
  const current = rated.password === password && rated.email === email;
  const rating = current ? rated.rating : { ...rated.rating, accepted: false };
  return { rating, failed };
}
