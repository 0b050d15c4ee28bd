import { useEffect } from "react";
import { useSettings } from "../data/hooks";

/** Sets the root element's `data-motion` attribute, which the styles and the count-ups read. */
export function apply_motion(motion: string | undefined): void {
  if (motion) document.documentElement.dataset.motion = motion;
}

/** Copies the motion setting onto the root element as `data-motion` whenever it changes. */
export function MotionSync() {
  const settings = useSettings();
  const motion = settings.data?.motion;
  useEffect(() => apply_motion(motion), [motion]);
  return null;
}
