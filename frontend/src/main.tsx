import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource-variable/mona-sans/standard.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/globals.css";
import { stop_unheard_events } from "./shell/animation_events";
import { AppRoot } from "./shell/AppRoot";
import { apply_motion } from "./ui/motion";

/** How long the screens wait for the settings before the page goes on without them. */
const SETTINGS_WAIT_MS = 1_500;

// The first frame is drawn at once, without waiting for the settings: until they answer, the
// page's HTML marks the motion preference pending, so nothing moves and no screen is shown but
// the still waiting mark (the window is shown on that frame). A slow or failing answer only means
// the page goes on without them; the settings query keeps asking as usual.
setTimeout(() => apply_motion(undefined), SETTINGS_WAIT_MS);

stop_unheard_events(window);

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
