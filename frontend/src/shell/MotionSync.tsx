import { useEffect } from "react";
import { useSettings } from "../data/app_hooks";
import { apply_motion } from "../ui/motion";

/**
 * Copies the motion setting onto the root element as `data-motion` whenever it changes; a settings
 * read that fails settles the preference without it.
 */
export function MotionSync() {
  const settings = useSettings();
  const motion = settings.data?.motion;
  const failed = settings.isError;
  useEffect(() => {
    if (motion || failed) apply_motion(motion);
  }, [motion, failed]);
  return null;
}
