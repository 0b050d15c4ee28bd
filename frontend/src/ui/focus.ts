import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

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

/** The item whose control the user pressed last, while its change may still redraw it elsewhere. */
let kept: { key: string; control: string | null } | null = null;
let watching = false;

/** Forgets the kept item once the user puts the focus anywhere outside it. */
function watch_focus(): void {
  if (watching || typeof document === "undefined") return;
  watching = true;
  document.addEventListener("focusin", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (kept && !target?.closest(`[data-kept-focus="${CSS.escape(kept.key)}"]`)) kept = null;
  });
}

/**
 * Keeps the keyboard focus on an item of a list whose change moves it: to another list, to another
 * place in its list, or with the pressed control gone. Call `keep()` when a control of the item
 * starts the change; when the item is drawn again and the focus has fallen back to the page, the
 * control with the same text takes it, or else the item itself (spread `props` on the item's
 * element, which takes tabIndex -1). `key` names the item the same way in every list it can be in.
 */
export function useKeptFocus<T extends HTMLElement>(key: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || kept?.key !== key) return;
    const active = document.activeElement;
    if (active && active !== document.body && active !== document.documentElement) {
      // Still inside the item (the change has not landed yet), or the user moved on.
      if (!element.contains(active)) kept = null;
      return;
    }
    const control = kept.control;
    const same = control
      ? [...element.querySelectorAll<HTMLElement>("button, a[href]")].find((c) => c.textContent === control)
      : undefined;
    kept = null;
    (same ?? element).focus();
  });
  const keep = useCallback(() => {
    const element = ref.current;
    const active = document.activeElement;
    watch_focus();
    kept = {
      key,
      control: element && active instanceof HTMLElement && element.contains(active) ? active.textContent : null,
    };
  }, [key]);
  return { keep, props: { ref, tabIndex: -1, "data-kept-focus": key } as const };
}
