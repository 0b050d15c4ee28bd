import { useEffect, useRef, useState, useSyncExternalStore } from "react";

/** The root element's mark that the motion setting is not known yet (set by the page's HTML). */
export const MOTION_PENDING_ATTRIBUTE = "data-motion-pending";

/**
 * True when the page or the system asks for reduced motion (and where the page cannot ask), and
 * while the motion setting is not known yet.
 */
export function prefers_reduced_motion(): boolean {
  if (typeof document !== "undefined") {
    const root = document.documentElement;
    if (root.dataset.motion === "reduced" || root.hasAttribute(MOTION_PENDING_ATTRIBUTE)) return true;
  }
  return system_prefers_reduced_motion();
}

// The system setting's query, made once: animations ask on every frame, and making a query each
// time costs more than the frame's own work. A query answers the setting's current value.
let query_source: typeof window.matchMedia | null = null;
let query: MediaQueryList | null = null;

function reduce_motion_query(): MediaQueryList {
  if (query === null || query_source !== window.matchMedia) {
    query_source = window.matchMedia;
    query = window.matchMedia("(prefers-reduced-motion: reduce)");
  }
  return query;
}

const motion_listeners = new Set<() => void>();

/** Whether the motion preference is settled: the page's HTML marks it pending until the settings answer. */
export function motion_known(): boolean {
  return typeof document === "undefined" || !document.documentElement.hasAttribute(MOTION_PENDING_ATTRIBUTE);
}

/**
 * Settles the motion preference and ends the pending state. A value given becomes the root
 * element's `data-motion` attribute (which the styles and the count-ups read); null (the settings
 * could not be read, nothing of them is known) drops it, so the page goes as the system asks;
 * undefined (the settings did not answer in time) leaves it as it is.
 */
export function apply_motion(motion: string | null | undefined): void {
  const root = document.documentElement;
  if (motion) root.dataset.motion = motion;
  else if (motion === null) delete root.dataset.motion;
  if (root.hasAttribute(MOTION_PENDING_ATTRIBUTE)) {
    root.removeAttribute(MOTION_PENDING_ATTRIBUTE);
    for (const listener of motion_listeners) listener();
  }
}

function subscribe_motion(listener: () => void): () => void {
  motion_listeners.add(listener);
  return () => motion_listeners.delete(listener);
}

/** True once the motion preference is settled; screens that may animate are shown only then. */
export function useMotionKnown(): boolean {
  return useSyncExternalStore(subscribe_motion, motion_known, () => true);
}

/** True only when the system asks for reduced motion; spinners and the scanning iris obey only this. */
export function system_prefers_reduced_motion(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return true;
  return reduce_motion_query().matches;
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
