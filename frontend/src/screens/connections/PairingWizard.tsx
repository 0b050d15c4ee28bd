import { useQuery, useQueryClient } from "@tanstack/react-query";
import { usePress } from "../../data/use_press";
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { CONNECTION_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { commands } from "../../data/commands";
import { error_message } from "../../data/messages";
import { connection_queries } from "../../data/queries";
import { QUERY_KEYS } from "../../data/query_keys";
import { Button, InlineError } from "../../ui/atoms";
import { useFocusOnMount, useReturnFocus } from "../../ui/focus";
import shared from "../feature.module.css";
import {
  browser_name,
  format_countdown,
  newly_connected,
  offered_browsers,
  seconds_left,
  spoken_countdown,
} from "./connections_rules";
import { local_queries } from "./queries";
import styles from "./Connections.module.css";

const POLL_MS = 3_000;

/** The seconds left on a code, ticking once a second while there is one. */
function useCountdown(expires_at: string | null): number {
  const [now, set_now] = useState(() => Date.now());
  useEffect(() => {
    if (!expires_at) return;
    const tick = () => set_now(Date.now());
    // A new code counts from now, not from when the wizard opened.
    const first = window.setTimeout(tick, 0);
    const timer = window.setInterval(tick, 1_000);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(timer);
    };
  }, [expires_at]);
  return expires_at ? seconds_left(expires_at, now) : 0;
}

export function PairingWizard({ before, on_close }: { before: ReadonlySet<string>; on_close: () => void }) {
  const client = useQueryClient();
  const installed = useQuery(local_queries.installed_browsers());
  const [browser, set_browser] = useState("chrome");
  const [folder, set_folder] = useState<string | null>(null);
  const open_page = usePress({ run: (press, id: string) => press.step(() => commands.openBrowserExtensions(id)) });
  const reveal = usePress({
    run: (press) => press.step(() => commands.revealExtensionFolder()),
    done: (path) => set_folder(path),
  });
  const pairing = usePress({ run: (press) => press.step(() => api_call(CONNECTION_ROUTES.createPairingCode)) });
  const code = pairing.data ?? null;
  const left = useCountdown(code?.expiresAt ?? null);
  const live = code !== null && left > 0;
  const connections = useQuery({ ...connection_queries.connections(), refetchInterval: live ? POLL_MS : false });
  const connected = connections.data ? newly_connected(connections.data.browsers, before) : null;
  const offered = offered_browsers(installed.data);
  const action_error = open_page.error ?? reveal.error;
  // When the code expires under the focus, the button that asks for a new one takes it.
  const new_code = useReturnFocus<HTMLButtonElement>(live);

  return (
    <div className={styles.wizard} role="group" aria-label="Connect a browser">
      {connected ? (
        <div className="lx-stack">
          <ConnectedNote label={connected.label} />
          <div className={shared.buttons}>
            <Button
              variant="primary"
              onClick={() => {
                void client.invalidateQueries({ queryKey: QUERY_KEYS.connections });
                on_close();
              }}
            >
              Done
            </Button>
          </div>
        </div>
      ) : (
        <>
          <div className={styles.step}>
            <h3>1. Add Lomarin to your browser</h3>
            <div className={shared.buttons} role="group" aria-label="Browser">
              {offered.map((id) => (
                <Button
                  key={id}
                  size="small"
                  variant={id === browser ? "primary" : "secondary"}
                  aria-pressed={id === browser}
                  onClick={() => set_browser(id)}
                >
                  {browser_name(id)}
                </Button>
              ))}
            </div>
            <p className={shared.line}>
              Until Lomarin is in the Chrome Web Store, you add it yourself. Open the extension page, switch on
              Developer mode (top right), choose Load unpacked and pick the Lomarin extension folder.
            </p>
            <div className={shared.buttons}>
              <Button loading={open_page.isPending} onClick={() => open_page.mutate(browser)}>
                Open {browser_name(browser)}’s extension page
              </Button>
              <Button variant="ghost" loading={reveal.isPending} onClick={() => reveal.mutate()}>
                Show the extension folder
              </Button>
            </div>
            {folder && <code className={styles.path}>{folder}</code>}
            {action_error && <InlineError>{error_message(action_error)}</InlineError>}
          </div>
          <div className={styles.step}>
            <h3>2. Pair it with this app</h3>
            <p className={shared.line}>Click the Lomarin icon in the browser toolbar and type the code shown here.</p>
            {live ? (
              <CodeBox code={code.code} left={left} />
            ) : (
              <div>
                <Button ref={new_code} variant="primary" loading={pairing.isPending} onClick={() => pairing.mutate()}>
                  {code ? "Show a new code" : "Show pairing code"}
                </Button>
              </div>
            )}
            {pairing.isError && <InlineError>{error_message(pairing.error)}</InlineError>}
          </div>
        </>
      )}
      <div>
        <Button variant="ghost" onClick={on_close}>
          Close
        </Button>
      </div>
    </div>
  );
}

/**
 * The live code. It takes the focus as it appears, in place of the button that asked for it, so the
 * focus does not fall back to the page and a screen reader reads the code at once.
 */
function CodeBox({ code, left }: { code: string; left: number }) {
  const box = useFocusOnMount<HTMLDivElement>();
  return (
    <div ref={box} tabIndex={-1} role="status" aria-live="polite" className={styles.codeBox}>
      <span className={styles.code}>{code}</span>
      <span className={shared.line}>
        Waiting for your browser. The code works once and expires in{" "}
        {/* The seconds tick on screen; a screen reader hears the time once a minute. */}
        <span aria-hidden="true">{format_countdown(left)}</span>
        <span className="lx-visually-hidden">{spoken_countdown(left)}</span>.
      </span>
    </div>
  );
}

function ConnectedNote({ label }: { label: string }) {
  const note = useFocusOnMount<HTMLParagraphElement>();
  return (
    <p ref={note} tabIndex={-1} role="status" className={styles.success}>
      <Check size={18} aria-hidden="true" /> {label} is connected.
    </p>
  );
}
