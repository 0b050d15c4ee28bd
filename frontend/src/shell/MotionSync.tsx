import { useEffect } from "react";
import { use_settings } from "../data/hooks";

/** Copies the motion setting onto the root element as `data-motion`. */
export function MotionSync() {
  const settings = use_settings();
  const motion = settings.data?.motion;
  useEffect(() => {
    if (motion) document.documentElement.dataset.motion = motion;
  }, [motion]);
  return null;
}
