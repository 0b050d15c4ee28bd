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

/** Where the focus was last put: the element, its row and the row's neighbours, the sections around it. */
interface Place {
  element: FocusTarget;
  row: FocusTarget | null;
  before: Element | null;
  after: Element | null;
  sections: HTMLElement[];
}

let place: Place | null = null;

/** A focusable element of the page: an HTML control, or a control drawn in SVG (a graph's node). */
type FocusTarget = HTMLElement | SVGElement;

const is_focus_target = (target: unknown): target is FocusTarget =>
  target instanceof HTMLElement || target instanceof SVGElement;

function note_place(element: FocusTarget): Place {
  // A control drawn in SVG counts its drawing as its row: the drawing takes the focus if it stays.
  const row = element instanceof SVGElement ? element.ownerSVGElement : element.closest("li");
  const sections: HTMLElement[] = [];
  for (let at = element.parentElement; at; at = at.parentElement) {
    if (at.tagName === "SECTION") sections.push(at);
  }
  return {
    element,
    row,
    before: row?.previousElementSibling ?? null,
    after: row?.nextElementSibling ?? null,
    sections,
  };
}

/** The heading that names a section: the one its `aria-labelledby` points at, else its first heading. */
function heading_of(section: HTMLElement): HTMLElement | null {
  const named = section.getAttribute("aria-labelledby");
  const by_id = named ? document.getElementById(named.split(" ")[0]!) : null;
  return by_id ?? section.querySelector<HTMLElement>("h1, h2, h3");
}

/** Where the focus goes once its element has left the page. */
function replacement(lost: Place): FocusTarget | null {
  if (lost.row?.isConnected) {
    // The row stays and only its control went: a control of the same name, else the row.
    const text = lost.element.textContent;
    const same = [...lost.row.querySelectorAll<FocusTarget>("button, a[href], input, [role=button]")].find(
      (control) =>
        text !== "" && control !== lost.element && !control.matches(":disabled") && control.textContent === text,
    );
    return same ?? lost.row;
  }
  // The row that took its place: the one after it, else the one before it.
  for (const neighbour of [lost.after, lost.before]) {
    if (neighbour instanceof HTMLElement && neighbour.isConnected) return neighbour;
  }
  for (const section of lost.sections) {
    const heading = section.isConnected ? heading_of(section) : null;
    if (heading) return heading;
  }
  return document.querySelector<HTMLElement>("main h1") ?? document.querySelector<HTMLElement>("h1");
}

function take_focus(target: FocusTarget): void {
  // Rows and headings are not focusable by themselves.
  if (target.tabIndex < 0 && !target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  target.focus();
}

function focus_fell(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
}

/** After the page changed: a focused element that went away hands the focus on. */
function after_change(): void {
  const lost = place;
  if (!lost) return;
  if (lost.element.isConnected) {
    // Still there: keep its neighbours current, so the row that takes its place is known.
    if (lost.row) {
      lost.before = lost.row.previousElementSibling;
      lost.after = lost.row.nextElementSibling;
    }
    return;
  }
  // The screen's own focus moves (a step's heading, a kept item) run first; this is the fallback.
  window.setTimeout(() => {
    if (place !== lost || !focus_fell()) return;
    place = null;
    const target = replacement(lost);
    if (target) take_focus(target);
  }, 0);
}

/** A control that lost the focus by becoming disabled, and where the focus was put meanwhile. */
let parked: { element: HTMLElement; at: FocusTarget } | null = null;

/**
 * A focused control that becomes disabled loses the focus in some engines (Chromium drops it to the
 * page; WebKitGTK keeps it on the disabled control): the focus goes where it would go had the
 * control left, and comes back to the control if it is enabled again before the user moved on.
 */
function after_disabled(event: FocusEvent): void {
  const control = event.target;
  if (!(control instanceof HTMLElement) || event.relatedTarget !== null) return;
  const lost = note_place(control);
  window.setTimeout(() => {
    if (!focus_fell() || !control.isConnected || !control.matches(":disabled")) return;
    const target = replacement(lost);
    if (!target) return;
    take_focus(target);
    parked = { element: control, at: target };
  }, 0);
}

/** A parked control enabled again takes the focus back while it is still where it was parked. */
function after_enabled(): void {
  const was = parked;
  if (!was || was.element.matches(":disabled")) return;
  parked = null;
  if (was.element.isConnected && document.activeElement === was.at) was.element.focus();
}

let keeping: (() => void) | null = null;

/**
 * The one rule for a focused control that goes away (a closed wizard, a finished step, a row that
 * was removed or moved): the focus moves to the row that took its place, else to the heading of the
 * nearest section still shown, else to the page's heading, never back to the start of the page.
 * Screens that know better (a step's first field, an item drawn elsewhere with `useKeptFocus`) move
 * the focus themselves first. A focused control that becomes disabled is handled the same way
 * (`after_disabled`). Installed once for the document; answers a function that removes it.
 */
export function keep_focus_on_the_page(root: Document = document): () => void {
  if (keeping) return keeping;
  const on_focus = (event: FocusEvent) => {
    if (is_focus_target(event.target)) place = note_place(event.target);
  };
  // A press outside the focused element (on the page's background, say) moves the user on: a
  // later change must not pull the focus back to where they were.
  const on_press = (event: PointerEvent) => {
    if (place && !(event.target instanceof Node && place.element.contains(event.target))) place = null;
  };
  const observer = new MutationObserver(() => {
    after_change();
    after_enabled();
  });
  // The page may have put the focus somewhere already (a page heading on first show).
  if (!focus_fell() && is_focus_target(root.activeElement)) place = note_place(root.activeElement);
  root.addEventListener("focusin", on_focus);
  root.addEventListener("focusout", after_disabled);
  root.addEventListener("pointerdown", on_press, true);
  observer.observe(root.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled"] });
  keeping = () => {
    root.removeEventListener("focusin", on_focus);
    root.removeEventListener("focusout", after_disabled);
    root.removeEventListener("pointerdown", on_press, true);
    observer.disconnect();
    place = null;
    parked = null;
    keeping = null;
  };
  return keeping;
}

/**
 * A ref for the control that opens an in-place step (a question, a form): when the step closes and
 * the focus had nowhere to go, the control takes it back.
 */
export function useReturnFocus<T extends HTMLElement>(open: boolean) {
  const ref = useRef<T>(null);
  const was_open = useRef(open);
  useLayoutEffect(() => {
    if (was_open.current && !open && focus_fell()) ref.current?.focus();
    was_open.current = open;
  }, [open]);
  return ref;
}
