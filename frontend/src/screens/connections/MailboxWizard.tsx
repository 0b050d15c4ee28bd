import { useQuery, useQueryClient } from "@tanstack/react-query";
import { usePress } from "../../data/use_press";
import { Check } from "lucide-react";
import { useState, type FormEvent } from "react";
import { commands } from "../../data/commands";
import { error_message } from "../../data/messages";
import { QUERY_KEYS } from "../../data/query_keys";
import type { MailAuthMethod, MailPreset, MailPresets } from "../../data/types";
import { PLATFORM_WORDS } from "../../platform_words";
import { Button, InlineError, Skeleton } from "../../ui/atoms";
import { Field, PasswordField } from "../../ui/controls";
import { open_external } from "../../ui/external";
import { useFocusOnMount } from "../../ui/focus";
import shared from "../feature.module.css";
import { connect_input, first_check_line, is_valid_address, oauth_buttons } from "./connections_rules";
import { local_queries } from "./queries";
import styles from "./Connections.module.css";

/** The example host of the "IMAP server" field. */
const EXAMPLE_IMAP_HOST = "imap.example.com";

const REFRESH_AFTER_CONNECT = [QUERY_KEYS.connections, QUERY_KEYS.localMail] as const;

function ConnectForm({
  preset,
  presets,
  on_back,
  on_connected,
}: {
  preset: MailPreset;
  presets: MailPresets;
  on_back: () => void;
  on_connected: (mailbox: { id: string; address: string }) => void;
}) {
  const client = useQueryClient();
  const heading = useFocusOnMount<HTMLHeadingElement>();
  const [address, set_address] = useState("");
  const [password, set_password] = useState("");
  const [host, set_host] = useState("");
  const [port, set_port] = useState("993");
  const custom = preset.id === "imap";
  const with_password = preset.methods.includes("app_password");
  const sign_ins = oauth_buttons(preset, presets.oauth);
  const address_ok = is_valid_address(address);
  const connect = usePress({
    run: async (press, method: MailAuthMethod) => {
      const mailbox = await press.step(() =>
        commands.mailConnect(connect_input(preset, { address, password, host, port }, method)),
      );
      await press.step(() =>
        Promise.all(REFRESH_AFTER_CONNECT.map((queryKey) => client.invalidateQueries({ queryKey }))),
      );
      return mailbox;
    },
    done: (mailbox) => {
      set_password("");
      on_connected(mailbox);
    },
  });
  const password_word = preset.appPasswordUrl ? "app password" : "password";
  const can_connect = address_ok && password !== "" && (!custom || host.trim() !== "");

  function submit(event: FormEvent) {
    event.preventDefault();
    if (with_password && can_connect) connect.mutate("app_password");
  }

  return (
    <form className={styles.wizardForm} onSubmit={submit} aria-label={`Connect ${preset.name}`}>
      <h3 ref={heading} tabIndex={-1}>
        Connect {preset.name}
      </h3>
      {preset.note && <p className={shared.line}>{preset.note}</p>}
      <Field
        label="Email address"
        inputMode="email"
        spellCheck={false}
        autoComplete="email"
        value={address}
        onChange={(event) => set_address(event.target.value)}
      />
      {sign_ins.length > 0 && (
        <div className="lx-stack">
          <div className={shared.buttons}>
            {sign_ins.map((method) => (
              <Button
                key={method}
                variant="primary"
                disabled={!address_ok}
                loading={connect.isPending && connect.variables === method}
                onClick={() => connect.mutate(method)}
              >
                {method === "google" ? "Sign in with Google" : "Sign in with Microsoft"}
              </Button>
            ))}
          </div>
          <p className={shared.line}>
            Your browser opens. Google and Microsoft ask you to allow full mail access, because IMAP has no read-only
            option; Lomarin only opens the inbox read-only, on this PC, and never changes or sends mail.
          </p>
        </div>
      )}
      {!with_password && sign_ins.length === 0 && (
        <p className={shared.attentionText}>
          {preset.name} only allows sign-in through {preset.methods.includes("microsoft") ? "Microsoft" : "Google"},
          which isn’t set up in this version of Lomarin yet.
        </p>
      )}
      {with_password && (
        <>
          {custom && (
            <div className={styles.serverRow}>
              <Field
                label="IMAP server"
                placeholder={EXAMPLE_IMAP_HOST}
                autoComplete="off"
                spellCheck={false}
                value={host}
                onChange={(event) => set_host(event.target.value)}
              />
              <Field label="Port" inputMode="numeric" value={port} onChange={(event) => set_port(event.target.value)} />
            </div>
          )}
          <PasswordField
            label={preset.appPasswordUrl ? "App password" : "Password"}
            autoComplete="off"
            value={password}
            onChange={(event) => set_password(event.target.value)}
          />
          {preset.appPasswordUrl && (
            <p className={shared.line}>
              {preset.name} needs an app password, not your normal password.{" "}
              <button
                type="button"
                className="lx-link-button"
                onClick={() => void open_external(preset.appPasswordUrl!)}
              >
                Create one
              </button>
            </p>
          )}
          <p className={shared.line}>{PLATFORM_WORDS.mailPasswordStored}</p>
        </>
      )}
      {connect.isError && <InlineError>{error_message(connect.error)}</InlineError>}
      <div className={shared.buttons}>
        {with_password && (
          <Button
            type="submit"
            variant={sign_ins.length > 0 ? "secondary" : "primary"}
            disabled={!can_connect}
            loading={connect.isPending && connect.variables === "app_password"}
          >
            Connect with {password_word}
          </Button>
        )}
        <Button variant="ghost" onClick={on_back}>
          Back
        </Button>
      </div>
    </form>
  );
}

function Connected({ mailbox, on_close }: { mailbox: { id: string; address: string }; on_close: () => void }) {
  const client = useQueryClient();
  const note = useFocusOnMount<HTMLParagraphElement>();
  const check = usePress({
    run: async (press) => {
      try {
        return await press.step(() => commands.mailScan(mailbox.id));
      } finally {
        await press.session
          .step(() =>
            Promise.all(
              [QUERY_KEYS.connections, QUERY_KEYS.localMail].map((queryKey) => client.invalidateQueries({ queryKey })),
            ),
          )
          .catch(() => undefined);
      }
    },
  });
  return (
    <div className="lx-stack">
      <p ref={note} tabIndex={-1} role="status" className={styles.success}>
        <Check size={18} aria-hidden="true" /> Verified: Lomarin signed in to {mailbox.address}. Mail is read on this PC
        only; only what Lomarin finds is saved to your account.
      </p>
      {check.data ? (
        <p role="status">{first_check_line(check.data)}</p>
      ) : (
        <p className={shared.line}>
          The first check reads the headers of up to two years of mail. It can take a minute.
        </p>
      )}
      {check.isError && <InlineError>{error_message(check.error)}</InlineError>}
      <div className={shared.buttons}>
        {!check.data && (
          <Button variant="primary" loading={check.isPending} onClick={() => check.mutate()}>
            Check it now
          </Button>
        )}
        <Button variant="ghost" onClick={on_close}>
          Done
        </Button>
      </div>
    </div>
  );
}

export function MailboxWizard({ on_close }: { on_close: () => void }) {
  const presets = useQuery(local_queries.presets());
  const [chosen, set_chosen] = useState<MailPreset | null>(null);
  const [connected, set_connected] = useState<{ id: string; address: string } | null>(null);
  return (
    <div className={styles.wizard} role="group" aria-label="Connect a mailbox">
      {presets.isError && !presets.data ? (
        <div className="lx-stack">
          <InlineError>{error_message(presets.error)}</InlineError>
          <div className={shared.buttons}>
            <Button loading={presets.isFetching} onClick={() => void presets.refetch()}>
              Try again
            </Button>
            <Button variant="ghost" onClick={on_close}>
              Cancel
            </Button>
          </div>
        </div>
      ) : !presets.data ? (
        <Skeleton width="100%" height={120} />
      ) : connected ? (
        <Connected mailbox={connected} on_close={on_close} />
      ) : chosen ? (
        <ConnectForm
          preset={chosen}
          presets={presets.data}
          on_back={() => set_chosen(null)}
          on_connected={set_connected}
        />
      ) : (
        <Choose presets={presets.data.presets} on_choose={set_chosen} on_close={on_close} />
      )}
    </div>
  );
}

function Choose({
  presets,
  on_choose,
  on_close,
}: {
  presets: readonly MailPreset[];
  on_choose: (preset: MailPreset) => void;
  on_close: () => void;
}) {
  const heading = useFocusOnMount<HTMLHeadingElement>();
  return (
    <div className="lx-stack">
      <h3 ref={heading} tabIndex={-1}>
        Which mailbox?
      </h3>
      <div className={shared.buttons}>
        {presets.map((preset) => (
          <Button key={preset.id} onClick={() => on_choose(preset)}>
            {preset.name}
          </Button>
        ))}
      </div>
      <div>
        <Button variant="ghost" onClick={on_close}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
