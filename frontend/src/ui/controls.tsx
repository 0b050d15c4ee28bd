import { Eye, EyeOff } from "lucide-react";
import { useId, useRef, useState, type InputHTMLAttributes, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "./atoms";
import styles from "./controls.module.css";

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
}

/** A radio group drawn as joined segments; arrow keys move the choice and the focus, wrapping. */
export function SegmentedControl<V extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: readonly SegmentOption<V>[];
  value: V;
  onChange: (value: V) => void;
}) {
  const group_id = useId();
  const refs = useRef(new Map<V, HTMLButtonElement>());

  function on_key_down(event: KeyboardEvent<HTMLButtonElement>, index: number) {
    let step = 0;
    if (event.key === "ArrowRight" || event.key === "ArrowDown") step = 1;
    if (event.key === "ArrowLeft" || event.key === "ArrowUp") step = -1;
    if (step === 0) return;
    event.preventDefault();
    const next = options[(index + step + options.length) % options.length]!;
    onChange(next.value);
    refs.current.get(next.value)?.focus();
  }

  // With no option chosen (a stored value that is none of them) the first one is the Tab stop.
  const tab_stop = options.some((option) => option.value === value) ? value : options[0]?.value;

  return (
    <div role="radiogroup" aria-label={label} className={styles.segmented}>
      {options.map((option, index) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            ref={(element) => {
              if (element) refs.current.set(option.value, element);
              else refs.current.delete(option.value);
            }}
            id={`${group_id}-${option.value}`}
            type="button"
            role="radio"
            aria-checked={selected}
            tabIndex={option.value === tab_stop ? 0 : -1}
            className={styles.segment}
            onClick={() => onChange(option.value)}
            onKeyDown={(event) => on_key_down(event, index)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export interface FieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  trailing?: ReactNode;
}

/** A labelled input with its hint and error below, both describing the input. */
export function Field({ label, hint, error, trailing, id, className, ...input }: FieldProps) {
  const own_id = useId();
  const input_id = id ?? own_id;
  const hint_id = `${input_id}-hint`;
  const error_id = `${input_id}-error`;
  const described = [hint ? hint_id : null, error ? error_id : null].filter(Boolean).join(" ") || undefined;
  return (
    <div className={cx(styles.field, className)}>
      <label className={styles.label} htmlFor={input_id}>
        {label}
      </label>
      <div className={styles.control}>
        <input
          {...input}
          id={input_id}
          className={cx(styles.input, trailing !== undefined && styles.withTrailing)}
          aria-invalid={error ? true : undefined}
          aria-describedby={described}
        />
        {trailing !== undefined && <div className={styles.trailing}>{trailing}</div>}
      </div>
      {hint && (
        <div id={hint_id} className={styles.hint}>
          {hint}
        </div>
      )}
      {/* Always present, so a new error is announced as it appears. */}
      <div id={error_id} className={styles.error} aria-live="polite">
        {error}
      </div>
    </div>
  );
}

/** A password input with a reveal button and a Caps Lock warning in place of the hint. */
export function PasswordField({ hint, onKeyDown, onKeyUp, ...field }: FieldProps) {
  const [revealed, set_revealed] = useState(false);
  const [caps_lock, set_caps_lock] = useState(false);
  const read_caps = (event: KeyboardEvent<HTMLInputElement>) => {
    set_caps_lock(Boolean(event.getModifierState?.("CapsLock")));
  };
  return (
    <Field
      {...field}
      type={revealed ? "text" : "password"}
      hint={caps_lock ? "Caps Lock is on" : hint}
      onKeyDown={(event) => {
        read_caps(event);
        onKeyDown?.(event);
      }}
      onKeyUp={(event) => {
        read_caps(event);
        onKeyUp?.(event);
      }}
      trailing={
        <button
          type="button"
          className={styles.reveal}
          aria-label={revealed ? "Hide password" : "Show password"}
          title={revealed ? "Hide password" : "Show password"}
          aria-pressed={revealed}
          onClick={() => set_revealed((value) => !value)}
        >
          {revealed ? <EyeOff size={16} strokeWidth={1.6} /> : <Eye size={16} strokeWidth={1.6} />}
        </button>
      }
    />
  );
}

/** A labelled on/off switch. */
export function Switch({
  label,
  description,
  checked,
  onChange,
  disabled = false,
}: {
  label: ReactNode;
  description?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className={styles.switchRow}>
      <div className={styles.switchText}>
        <span id={`${id}-label`} className={styles.switchLabel}>
          {label}
        </span>
        {description && (
          <span id={`${id}-description`} className={styles.switchDescription}>
            {description}
          </span>
        )}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={`${id}-label`}
        aria-describedby={description ? `${id}-description` : undefined}
        className={styles.switch}
        disabled={disabled}
        onClick={() => onChange(!checked)}
      >
        <span className={styles.thumb} aria-hidden="true" />
      </button>
    </div>
  );
}
