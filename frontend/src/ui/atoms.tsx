import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import mark_url from "../assets/lomarin-mark.png";
import styles from "./atoms.module.css";

export type Tone = "neutral" | "exposed" | "attention" | "protected" | "verified";

const TONE_CLASS: Record<Tone, string | undefined> = {
  neutral: undefined,
  exposed: styles.toneExposed,
  attention: styles.toneAttention,
  protected: styles.toneProtected,
  verified: styles.toneVerified,
};

export function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

export function Badge({ tone = "neutral", children }: { tone?: Tone; children: ReactNode }) {
  return (
    <span className={cx(styles.badge, TONE_CLASS[tone])}>
      {tone !== "neutral" && <span className={styles.badgeDot} aria-hidden="true" />}
      {children}
    </span>
  );
}

export function Mark({
  size = 24,
  decorative = false,
  spinning = false,
}: {
  size?: number;
  decorative?: boolean;
  spinning?: boolean;
}) {
  return (
    <img
      className={cx(styles.mark, spinning && styles.spinning)}
      src={mark_url}
      width={size}
      height={size}
      alt={decorative ? "" : "Lomarin"}
      draggable={false}
    />
  );
}

export function Spinner({ size = 20 }: { size?: number }) {
  return <Mark size={size} decorative spinning />;
}

export type ButtonVariant = "secondary" | "primary" | "ghost" | "danger" | "icon";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "regular" | "small";
  loading?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

const VARIANT_CLASS: Record<ButtonVariant, string | undefined> = {
  secondary: undefined,
  primary: styles.primary,
  ghost: styles.ghost,
  danger: styles.danger,
  icon: styles.icon,
};

/**
 * A button. While loading it takes no clicks and shows a spinner over its label, but it stays
 * focusable and keeps its label as its accessible name (a disabled button would drop the focus).
 */
export function Button({
  variant = "secondary",
  size = "regular",
  loading = false,
  disabled = false,
  type = "button",
  className,
  children,
  onClick,
  ...rest
}: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={cx(styles.button, VARIANT_CLASS[variant], size === "small" && styles.small, className)}
      disabled={disabled}
      aria-disabled={loading || rest["aria-disabled"] || undefined}
      aria-busy={loading || undefined}
      onClick={(event) => {
        if (loading) {
          event.preventDefault();
          return;
        }
        onClick?.(event);
      }}
    >
      <span className={cx(loading && styles.labelHidden)}>{children}</span>
      {loading && (
        <span className={styles.buttonSpinner}>
          <Spinner size={16} />
        </span>
      )}
    </button>
  );
}

export function InlineError({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className={styles.inlineError}>
      {children}
    </div>
  );
}

export function EmptyState({
  title,
  description,
  illustration,
  action,
}: {
  title: ReactNode;
  description?: ReactNode;
  illustration?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className={styles.empty}>
      {illustration}
      <h2>{title}</h2>
      {description && <p>{description}</p>}
      {action && <div className={styles.emptyAction}>{action}</div>}
    </div>
  );
}

export function Skeleton({ width, height }: { width?: number | string; height?: number | string }) {
  return <span className={styles.skeleton} aria-hidden="true" style={{ width, height }} />;
}
