import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { commands } from "../../data/commands";
import { clear_this_pc } from "../../data/clear_this_pc";
import { invoke_command } from "../../data/command";
import { useSettings, useUpdateSettings } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { app_queries } from "../../data/queries";
import type { Motion } from "../../data/types";
import { usePress } from "../../data/use_press";
import { PLATFORM_WORDS } from "../../platform_words";
import { Button, InlineError, cx } from "../../ui/atoms";
import { SegmentedControl, Switch } from "../../ui/controls";
import shared from "../feature.module.css";
import { settings_queries } from "./queries";
import styles from "./Settings.module.css";

function StartingSection() {
  const client = useQueryClient();
  const settings = useSettings();
  const update = useUpdateSettings();
  const autostart = useQuery(settings_queries.autostart());
  // Starting with the system is this PC's, not the account's: it goes on when the screen moves on.
  const toggle = usePress({
    run: async (press, on: boolean) => {
      try {
        await press.session.step(() => invoke_command(on ? "plugin:autostart|enable" : "plugin:autostart|disable"));
      } finally {
        await client.invalidateQueries({ queryKey: settings_queries.autostart().queryKey });
      }
    },
  });
  const keep = settings.data?.keepInTray === true;
  return (
    <section className="lx-section" aria-labelledby="settings-starting">
      <h2 id="settings-starting">Starting and closing</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <Switch
          label={PLATFORM_WORDS.startWithSystem}
          description={keep ? PLATFORM_WORDS.startsInTray : PLATFORM_WORDS.startsOpen}
          checked={autostart.data === true}
          disabled={autostart.data === undefined || toggle.isPending || autostart.isFetching}
          onChange={(on) => toggle.mutate(on)}
        />
        {toggle.isError && <InlineError>{error_message(toggle.error)}</InlineError>}
        {autostart.isError && autostart.data === undefined && (
          <InlineError>{error_message(autostart.error)}</InlineError>
        )}
        <Switch
          label="Keep running in the tray"
          description="Closing the window keeps Lomarin in the tray, so Watch alerts and mail checks go on. Quit from the tray icon."
          checked={keep}
          disabled={!settings.data || update.isPending}
          onChange={(on) => update.mutate({ keepInTray: on })}
        />
        {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
      </div>
    </section>
  );
}

function MotionSection() {
  const settings = useSettings();
  const update = useUpdateSettings();
  return (
    <section className="lx-section" aria-labelledby="settings-look">
      <h2 id="settings-look">Look and feel</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <div className={shared.control}>
          <span className={shared.controlLabel}>Motion</span>
          <SegmentedControl<Motion>
            label="Motion"
            options={[
              { value: "system", label: PLATFORM_WORDS.followSystemMotion },
              { value: "reduced", label: "Reduced" },
            ]}
            value={settings.data?.motion ?? "system"}
            onChange={(motion) => update.mutate({ motion })}
          />
        </div>
        {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
      </div>
    </section>
  );
}

function ClearSection() {
  const client = useQueryClient();
  const [asking, set_asking] = useState(false);
  const clear = usePress({
    run: (press) => clear_this_pc(client, press),
  });
  const busy = clear.isPending;
  const error = clear.error;
  return (
    <section className="lx-section" aria-labelledby="settings-this-pc">
      <h2 id="settings-this-pc">This PC</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <p className="lx-muted">
          Clearing this PC signs you out and removes what Lomarin keeps here: your session and these settings. Your
          account and its data on the Lomarin server stay.
        </p>
        {!asking ? (
          <div className={shared.buttons}>
            <Button variant="ghost" onClick={() => set_asking(true)}>
              Clear this PC
            </Button>
          </div>
        ) : (
          <div className="lx-stack" role="group" aria-label="Clear this PC">
            <p>Clear Lomarin from this PC now? You can sign in again afterwards.</p>
            <div className={shared.buttons}>
              <Button variant="danger" loading={busy} autoFocus onClick={() => clear.mutate()}>
                Clear this PC
              </Button>
              <Button variant="ghost" onClick={() => set_asking(false)}>
                Cancel
              </Button>
            </div>
          </div>
        )}
        {error !== null && <InlineError>{error_message(error)}</InlineError>}
      </div>
    </section>
  );
}

function SupportSection() {
  const info = useQuery(app_queries.info());
  const [error, set_error] = useState<unknown>(null);
  return (
    <section className="lx-section" aria-labelledby="settings-support">
      <h2 id="settings-support">Support</h2>
      <div className={cx("lx-panel", styles.sectionBody)}>
        <p className="lx-muted">
          <span className={styles.version}>Lomarin {info.data?.version ?? ""}</span>. Logs never contain passwords, keys
          or scan contents; attach them to a support ticket if asked.
        </p>
        <div className={shared.buttons}>
          <Button
            variant="ghost"
            onClick={() => {
              set_error(null);
              commands.openLogFolder().catch(set_error);
            }}
          >
            Open log folder
          </Button>
        </div>
        {error !== null && <InlineError>{error_message(error)}</InlineError>}
      </div>
    </section>
  );
}

export function AppTab() {
  return (
    <>
      <StartingSection />
      <MotionSection />
      <ClearSection />
      <SupportSection />
    </>
  );
}
