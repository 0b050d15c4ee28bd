import { invoke_command } from "../../data/command";
import type { DesktopNotice } from "./alerts";

/** What the page needs of the desktop's notifications; tests give their own. */
export interface NoticeDesk {
  /** "granted", "denied" or "default" (undecided). */
  permission(): NotificationPermission;
  /** Asks the framework whether notifications are allowed while the page's permission is undecided. */
  plugin_granted(): Promise<boolean>;
  request(): Promise<NotificationPermission>;
  show(notice: DesktopNotice): void;
}

/** The page's Notification interface, which the program turns into desktop notifications. */
export const PAGE_DESK: NoticeDesk = {
  permission: () => (typeof Notification === "undefined" ? "denied" : Notification.permission),
  plugin_granted: async () => {
    try {
      return (await invoke_command<boolean>("plugin:notification|is_permission_granted")) === true;
    } catch {
      return false;
    }
  },
  request: async () => (typeof Notification === "undefined" ? "denied" : Notification.requestPermission()),
  show: (notice) => {
    new Notification(notice.title, { body: notice.body });
  },
};

/**
 * True when notifications may be shown: the page's permission, else (undecided) the framework's
 * answer, else the answer to a request.
 */
export async function notifications_allowed(desk: NoticeDesk): Promise<boolean> {
  const permission = desk.permission();
  if (permission === "granted") return true;
  if (permission === "default" && (await desk.plugin_granted())) return true;
  try {
    return (await desk.request()) === "granted";
  } catch {
    return false;
  }
}

/**
 * Shows the notices when allowed; a refusal drops them silently. The permission may take long to
 * answer (the user is asked), so the notices are shown only if `still()` holds once it has: the
 * session that found them may have ended meanwhile, and then they are dropped too. True when they
 * were shown.
 */
export async function show_notices(
  desk: NoticeDesk,
  notices: readonly DesktopNotice[],
  still: () => boolean,
): Promise<boolean> {
  if (notices.length === 0) return false;
  if (!(await notifications_allowed(desk)) || !still()) return false;
  for (const notice of notices) {
    try {
      desk.show(notice);
    } catch {
      // A notification that cannot be shown is not worth an error on screen.
    }
  }
  return true;
}
