import { useState } from "react";
import { error_message } from "../../data/messages";
import { useSettings, useUpdateSettings } from "../../data/hooks";
import type { Notifications } from "../../data/types";
import { PLATFORM_WORDS } from "../../platform_words";
import { Button, InlineError, Skeleton, cx } from "../../ui/atoms";
import { Switch } from "../../ui/controls";
import shared from "../feature.module.css";
import { PAGE_DESK, notifications_allowed, type NoticeDesk } from "../watch/notifier";
import styles from "./Settings.module.css";

const SWITCHES: readonly { key: keyof Notifications; label: string; description: string }[] = [
  {
    key: "watch",
    label: "Watch alerts",
    description: "New exposure found by a scheduled scan: a new account link, a listing that came back, a look-alike.",
  },
  {
    key: "canary",
    label: "Canary leaks",
    description: "Someone other than the service you gave a Canary address to wrote to it.",
  },
  {
    key: "mailSecurity",
    label: "Mail security alerts",
    description: "A connected mailbox received a password reset or new sign-in email you may not expect.",
  },
];

export function NotificationsTab({ desk = PAGE_DESK }: { desk?: NoticeDesk }) {
  const settings = useSettings();
  const update = useUpdateSettings();
  const [blocked, set_blocked] = useState(false);
  const current = settings.data?.notifications;
  async function test() {
    set_blocked(false);
    if (!(await notifications_allowed(desk))) {
      set_blocked(true);
      return;
    }
    desk.show({ title: "Lomarin", body: "Notifications work. Alerts will look like this." });
  }
  return (
    <section className="lx-section" aria-labelledby="settings-notifications">
      <div>
        <h2 id="settings-notifications">{PLATFORM_WORDS.notificationsHeading}</h2>
        <p className={shared.line}>
          Lomarin checks for new alerts every few minutes while it runs, also from the tray. Each kind can be switched
          off here; alerts still appear in Watch.
        </p>
      </div>
      <div className={cx("lx-panel", styles.sectionBody)}>
        {settings.isError && !current && <InlineError>{error_message(settings.error)}</InlineError>}
        {!current && !settings.isError && <Skeleton width="100%" height={120} />}
        {SWITCHES.map((entry) => (
          <Switch
            key={entry.key}
            label={entry.label}
            description={entry.description}
            checked={current?.[entry.key] === true}
            // Disabled while a change is saved, so the next change starts from what was saved.
            disabled={!current || update.isPending}
            // Only the switch changed is sent, laid over what was saved last when the save starts.
            onChange={(checked) => update.mutate({ notifications: { [entry.key]: checked } })}
          />
        ))}
        {update.isError && <InlineError>{error_message(update.error)}</InlineError>}
        <div className={shared.buttons}>
          <Button onClick={() => void test()}>Send a test notification</Button>
        </div>
        {blocked && <InlineError>{PLATFORM_WORDS.notificationsBlocked}</InlineError>}
      </div>
    </section>
  );
}
