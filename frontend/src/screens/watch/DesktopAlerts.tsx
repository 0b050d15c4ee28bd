import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useAuthStatus, useSettings } from "../../data/hooks";
import { take_press } from "../../data/press";
import { ALERT_POLL_MS, AlertWatermark, alert_notices, plan_alerts, type KeyValueStore } from "./alerts";
import { PAGE_DESK, show_notices, type NoticeDesk } from "./notifier";
import { watch_events_query } from "./queries";

function page_storage(): KeyValueStore {
  try {
    return window.localStorage;
  } catch {
    const values = new Map<string, string>();
    return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => void values.set(key, value) };
  }
}

/**
 * Turns new Watch events into desktop notifications while the signed-in shell is shown. The events
 * are read every five minutes, also while the window is hidden or in the tray; a refresh from the
 * Watch screen feeds this rule too. Nothing here ever shows an error.
 */
export function DesktopAlerts({ desk = PAGE_DESK, storage }: { desk?: NoticeDesk; storage?: KeyValueStore }) {
  const client = useQueryClient();
  const auth = useAuthStatus();
  const settings = useSettings();
  const events = useQuery({
    ...watch_events_query(),
    refetchInterval: ALERT_POLL_MS,
    refetchIntervalInBackground: true,
    // A failed poll waits for the next interval rather than retrying at once.
    retry: false,
  });
  const store = useRef<KeyValueStore | null>(storage ?? null);

  const user_id = auth.data?.signedIn ? auth.data.userId : null;
  const server = settings.data?.apiBaseUrl ?? null;
  const switches = settings.data?.notifications ?? null;
  const data = events.data;

  useEffect(() => {
    if (!data || !switches || !user_id || server === null) return;
    // The events are the session's that read them: once it has ended they are no longer cached,
    // and an account signed in since must neither be alerted of them nor have its watermark moved.
    if (client.getQueryData(watch_events_query().queryKey) !== data) return;
    // Each batch waits for the permission; it is shown only while the session that found it lasts.
    const press = take_press(client);
    store.current ??= page_storage();
    const mark = new AlertWatermark(store.current, server, user_id);
    const plan = plan_alerts(data.events, mark.read(), switches);
    if (plan.store) mark.write(plan.store);
    void show_notices(desk, alert_notices(plan.candidates), () => press.current());
  }, [client, data, switches, user_id, server, desk]);

  return null;
}
