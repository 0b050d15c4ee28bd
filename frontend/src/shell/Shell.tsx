import { Outlet } from "react-router";
import { Rail } from "./Rail";
import styles from "./Shell.module.css";

/** The signed-in frame: the rail on the left, the matched page on the right. */
export function Shell() {
  return (
    <div className={styles.shell}>
      <Rail />
      <main className={styles.content}>
        <Outlet />
      </main>
    </div>
  );
}
