import { useRef, type KeyboardEvent } from "react";
import { useNavigate } from "react-router";
import type { PageProps, SettingsQuery } from "../../shell/page_paths";
import { cx } from "../../ui/atoms";
import { AccountTab } from "./AccountTab";
import { AppTab } from "./AppTab";
import { NotificationsTab } from "./NotificationsTab";
import { SecurityTab } from "./SecurityTab";
import { SETTINGS_TABS, tab_for_key, type SettingsTab } from "./settings_rules";
import styles from "./Settings.module.css";

export default function SettingsPage({ query }: PageProps<SettingsQuery>) {
  const navigate = useNavigate();
  const refs = useRef(new Map<SettingsTab, HTMLButtonElement>());
  const tab = query.tab;
  const select = (next: SettingsTab, focus = false) => {
    // The tab lives in the address without adding a history entry.
    void navigate(`/settings?tab=${next}`, { replace: true });
    if (focus) refs.current.get(next)?.focus();
  };
  const on_key_down = (event: KeyboardEvent<HTMLButtonElement>) => {
    const next = tab_for_key(tab, event.key);
    if (!next) return;
    event.preventDefault();
    select(next, true);
  };
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Settings</h1>
          <p>Your account, its security, and what Lomarin keeps and does on this PC.</p>
        </div>
      </header>
      <div role="tablist" aria-label="Settings sections" className={styles.tabs}>
        {SETTINGS_TABS.map((entry) => (
          <button
            key={entry.id}
            ref={(element) => {
              if (element) refs.current.set(entry.id, element);
              else refs.current.delete(entry.id);
            }}
            type="button"
            role="tab"
            id={`settings-tab-${entry.id}`}
            aria-selected={entry.id === tab}
            aria-controls="settings-panel"
            tabIndex={entry.id === tab ? 0 : -1}
            className={cx(styles.tab, entry.id === tab && styles.tabSelected)}
            onClick={() => select(entry.id)}
            onKeyDown={on_key_down}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id="settings-panel" aria-labelledby={`settings-tab-${tab}`} className={styles.panel}>
        {tab === "account" && <AccountTab />}
        {tab === "security" && <SecurityTab />}
        {tab === "notifications" && <NotificationsTab />}
        {tab === "app" && <AppTab />}
      </div>
    </div>
  );
}
