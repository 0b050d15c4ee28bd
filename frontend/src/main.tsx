import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/mona-sans/standard.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/globals.css";
import { commands } from "./data/commands";
import type { Settings } from "./data/types";
import { AppRoot } from "./shell/AppRoot";
import { apply_motion } from "./shell/MotionSync";

/** How long the first frame waits for the settings; the window is still hidden meanwhile. */
const SETTINGS_WAIT_MS = 1_500;

/**
 * The settings before the first frame, so the motion preference holds from the start (no film or
 * count-up plays when "reduced" is set). A slow or failing answer only means the page starts
 * without them; the settings query then fetches them as usual.
 */
async function early_settings(): Promise<Settings | undefined> {
  const timeout = new Promise<undefined>((resolve) => setTimeout(() => resolve(undefined), SETTINGS_WAIT_MS));
  try {
    return await Promise.race([commands.settingsGet(), timeout]);
  } catch {
    return undefined;
  }
}

const root = document.getElementById("root");
if (root) {
  const settings = await early_settings();
  if (settings) apply_motion(settings.motion);
  createRoot(root).render(
    <StrictMode>
      <AppRoot initial_settings={settings} />
    </StrictMode>,
  );
}
