import { useEffect, useRef, useState } from "react";

/** True when the page or the system asks for reduced motion (and where the page cannot ask). */
export function prefers_reduced_motion(): boolean {
  if (typeof document !== "undefined" && document.documentElement.dataset.motion === "reduced") return true;
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return true;
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** True only when the system asks for reduced motion; spinners and the scanning iris obey only this. */
export function system_prefers_reduced_motion(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return true;
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Cubic ease-in-out. */
export function ease_in_out_cubic(t: number): number {
  return t < 0.5 ? 4 * t * t * t : 1 - (2 - 2 * t) ** 3 / 2;
}

/**
 * A number that moves from the value last shown to `target` over `duration` ms, one step per
 * animation frame. It starts at `start` (or at the target when none is given); with reduced
 * motion it is the target at once.
 */
export function useCountUp(target: number, duration = 900, start?: number): number {
  const [shown, set_shown] = useState(() => (prefers_reduced_motion() ? target : (start ?? target)));
  // The value on screen, kept for the next animation's start; written only by the animation.
  const shown_ref = useRef(shown);

  useEffect(() => {
    if (prefers_reduced_motion() || duration <= 0) {
      shown_ref.current = target;
      return;
    }
    const from = shown_ref.current;
    if (from === target) return;
    let frame = 0;
    const began = performance.now();
    const step = (now: number) => {
      const t = Math.min(1, (now - began) / duration);
      const value = from + (target - from) * ease_in_out_cubic(t);
      shown_ref.current = value;
      set_shown(value);
      if (t < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target, duration]);

  return prefers_reduced_motion() ? target : shown;
}
