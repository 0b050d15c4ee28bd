import { useEffect } from "react";
import { Outlet } from "react-router";
import { DesktopAlerts } from "../screens/watch/DesktopAlerts";
import { keep_focus_on_the_page } from "../ui/focus";
import { CONTENT_ID, focus_page_heading } from "./PageFrame";
import { Rail } from "./Rail";
import styles from "./Shell.module.css";

/** The signed-in frame: a skip link, the rail on the left, the matched page on the right. */
export function Shell() {
  useEffect(() => keep_focus_on_the_page(), []);
  return (
    <div className={styles.shell}>
      <a
        className={styles.skip}
        href={`#${CONTENT_ID}`}
        onClick={(event) => {
          // The address's fragment holds the page path: move the focus instead of following the link.
          event.preventDefault();
          focus_page_heading();
        }}
      >
        Skip to content
      </a>
      <DesktopAlerts />
      <Rail />
      <main id={CONTENT_ID} className={styles.content}>
        <Outlet />
      </main>
    </div>
  );
}
