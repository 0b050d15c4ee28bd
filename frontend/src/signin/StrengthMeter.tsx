import { cx } from "../ui/atoms";
import type { PasswordRating } from "./rating";
import styles from "./SignIn.module.css";

function tone_of(rating: PasswordRating): string | undefined {
  if (rating.label === "") return undefined;
  if (rating.accepted) return styles.strong;
  if (rating.score >= 2) return styles.fair;
  return styles.weak;
}

/** Five bars and a line of advice under a new password. */
export function StrengthMeter({ rating }: { rating: PasswordRating }) {
  const lit = rating.label === "" ? 0 : rating.score + 1;
  return (
    <div className={cx(styles.meter, tone_of(rating))} aria-live="polite">
      <div className={styles.bars} aria-hidden="true">
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} className={cx(styles.bar, i < lit && styles.lit)} />
        ))}
      </div>
      <p className={styles.meterText}>
        {rating.label === "" ? (
          "At least 12 characters. A few unrelated words work well."
        ) : (
          <>
            <strong>{rating.label}</strong>
            {rating.advice && ` ${rating.advice}`}
          </>
        )}
      </p>
    </div>
  );
}
