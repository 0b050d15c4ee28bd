import { useEffect } from "react";
import { useSettings } from "../data/app_hooks";
import { apply_motion } from "../ui/motion";

/**
 * Copies the motion setting onto the root element as `data-motion` whenever it changes; a settings
 * read that fails with nothing known of them (at start, or after clearing this PC dropped them)
 * settles the preference without it.
 */
export function MotionSync() {
  const settings = useSettings();
  const motion = settings.data?.motion;
  const unknown = settings.isError && settings.data === undefined;
  useEffect(() => {
    if (motion) apply_motion(motion);
    else if (unknown) apply_motion(null);
  }, [motion, unknown]);
  return null;
}
