import { useEffect, type ReactNode } from "react";
import { Spinner } from "../ui/atoms";
import { useMotionKnown } from "../ui/motion";
import { commands } from "./commands";
import { useAuthStatus } from "./app_hooks";
import styles from "./Gate.module.css";

let app_ready_sent = false;

/** Tells the native side once in the page's life that the page is up; it then shows the window. */
function send_app_ready(): void {
  if (app_ready_sent) return;
  app_ready_sent = true;
  commands.appReady().catch(() => {
    // The native side shows the window on its own terms; nothing to do here.
  });
}

/** The gate's still waiting mark; also shown while the chosen screen's module loads. */
export function GateWaiting() {
  return (
    <div className={styles.waiting} aria-busy="true">
      <Spinner size={40} />
    </div>
  );
}

/**
 * Decides between the sign-in screen and the signed-in shell from the auth state. A failed auth
 * check (after its retries) counts as signed out. The window is shown on the first frame, which
 * stands still; neither screen is shown before the motion preference is settled, since each
 * decides on its first frame whether it may move.
 */
export function Gate({ signed_in, signed_out }: { signed_in: ReactNode; signed_out: ReactNode }) {
  useEffect(send_app_ready, []);
  const auth = useAuthStatus();
  const motion_known = useMotionKnown();
  if (auth.isPending || !motion_known) return <GateWaiting />;
  return <>{auth.data?.signedIn ? signed_in : signed_out}</>;
}
