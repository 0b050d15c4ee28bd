import { useState, type FormEvent } from "react";
import { useSettings, useUpdateSettings } from "../data/hooks";
import { error_message } from "../data/messages";
import { Button } from "../ui/atoms";
import { Field } from "../ui/controls";
import styles from "./SignIn.module.css";

/** The host (with its port, when any) of an address; the text itself when it is no address. */
export function host_of(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

/** The hidden form that changes the address of the Lomarin server; `onSaved` hears each saved address. */
export function ServerAddressForm({ onSaved }: { onSaved?: () => void } = {}) {
  const settings = useSettings();
  const [editing, set_editing] = useState(false);
  const [value, set_value] = useState("");
  const save = useUpdateSettings();

  if (!settings.data) return null;

  if (!editing) {
    return (
      <p className={styles.serverLine}>
        Server {host_of(settings.data.apiBaseUrl)}{" "}
        <button
          type="button"
          className="lx-link-button"
          onClick={() => {
            save.reset();
            set_value(settings.data!.apiBaseUrl);
            set_editing(true);
          }}
        >
          Change
        </button>
      </p>
    );
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (save.isPending) return;
    save.mutate(
      { apiBaseUrl: value.trim() },
      {
        onSuccess: () => {
          set_editing(false);
          onSaved?.();
        },
      },
    );
  };

  // The native side judges the address; the page's own URL check would hide its answer.
  return (
    <form className={styles.serverForm} onSubmit={submit} noValidate>
      <Field
        label="Server address"
        type="url"
        value={value}
        onChange={(event) => set_value(event.target.value)}
        spellCheck={false}
        autoComplete="off"
        required
        hint="Remote servers need https://. Plain http:// is allowed only for a server on this PC."
        error={save.isError ? error_message(save.error) : undefined}
      />
      <div className={styles.serverButtons}>
        <Button type="submit" size="small" loading={save.isPending}>
          Save
        </Button>
        <Button variant="ghost" size="small" onClick={() => set_editing(false)}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
