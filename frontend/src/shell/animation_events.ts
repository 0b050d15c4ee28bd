// Nothing on the page reacts to CSS animation and transition events, yet a drawing or a long list
// starts hundreds of animations at once (links reddening, path lines drawing), and every start and
// end would pass through React's root listener, which looks up the element's component each time:
// on a large graph that made one frame's events a long task. They stop at the window instead.

export const UNHEARD_EVENTS = [
  "animationstart",
  "animationiteration",
  "animationend",
  "animationcancel",
  "transitionrun",
  "transitionstart",
  "transitionend",
  "transitioncancel",
] as const;

const stop = (event: Event) => event.stopPropagation();

/** Stops animation and transition events at the window, before any listener of the page; returns the undoing. */
export function stop_unheard_events(target: Window): () => void {
  for (const type of UNHEARD_EVENTS) target.addEventListener(type, stop, { capture: true });
  return () => {
    for (const type of UNHEARD_EVENTS) target.removeEventListener(type, stop, { capture: true });
  };
}
