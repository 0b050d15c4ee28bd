import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { stop_unheard_events, UNHEARD_EVENTS } from "../../src/shell/animation_events";

// React's own name for an event it listens for at its root (the test's document has no animation
// events of its own, so React does not listen for those here).
const REACT_PROPS: Partial<Record<(typeof UNHEARD_EVENTS)[number], string>> = { transitionend: "onTransitionEnd" };

describe("animation and transition events", () => {
  const undo: (() => void)[] = [];
  afterEach(() => undo.splice(0).forEach((step) => step()));

  it.each(UNHEARD_EVENTS)("%s reaches neither React's root listener nor the document", (type) => {
    const in_react = vi.fn();
    const on_document = vi.fn();
    document.addEventListener(type, on_document);
    undo.push(() => document.removeEventListener(type, on_document));
    const prop = REACT_PROPS[type];
    const { container } = render(<div {...(prop ? { [prop]: in_react } : {})} />);
    const fire = () => container.firstChild!.dispatchEvent(new Event(type, { bubbles: true }));

    fire();
    expect(on_document).toHaveBeenCalledTimes(1);
    if (prop) expect(in_react).toHaveBeenCalledTimes(1);

    undo.push(stop_unheard_events(window));
    fire();
    expect(on_document).toHaveBeenCalledTimes(1);
    if (prop) expect(in_react).toHaveBeenCalledTimes(1);
  });
});
