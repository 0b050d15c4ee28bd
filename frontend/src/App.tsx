import { useEffect } from "react";
import styles from "./App.module.css";

let app_ready_sent = false;

/** Tells the native side, once per page load, that the page has mounted. */
export function notify_app_ready(): void {
  if (app_ready_sent) return;
  const bridge = typeof window !== "undefined" ? window.__LOMARIN__ : undefined;
  if (!bridge || typeof bridge.invoke !== "function") return;
  app_ready_sent = true;
  bridge.invoke("app_ready", {}).catch(() => {
    // The window is shown by the native side; nothing to recover here.
  });
}

export function App() {
  useEffect(() => {
    notify_app_ready();
  }, []);
  return (
    <main className={styles.app}>
      <h1 className={styles.title}>Lomarin</h1>
    </main>
  );
}
