import { useEffect, useRef } from "react";

/**
 * A ref whose element takes the keyboard focus when it first appears: for a step that replaces
 * the control the user just pressed, so the focus never falls back to the page's start. The
 * element needs tabIndex -1 unless it is focusable already.
 */
export function useFocusOnMount<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    ref.current?.focus();
  }, []);
  return ref;
}
