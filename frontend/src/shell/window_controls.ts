import { invoke_command } from "../data/command";

/** The framework's window commands for the page's one window. Failures are never reported. */
function window_command(name: string): void {
  invoke_command(`plugin:window|${name}`, { label: "main" }).catch(() => {
    // A window operation that fails leaves the window as it is; there is nothing to tell the user.
  });
}

export const window_controls = {
  minimize: () => window_command("minimize"),
  toggle_maximize: () => window_command("toggle_maximize"),
  close: () => window_command("close"),
  start_dragging: () => window_command("start_dragging"),
};
