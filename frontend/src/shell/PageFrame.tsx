import { useEffect, useRef, type ReactNode } from "react";
import { useLocation } from "react-router";
import { Skeleton } from "../ui/atoms";
import type { PageEntry } from "./pages";

/** The id of the shell's content area; the skip link and the focus on navigation aim at it. */
export const CONTENT_ID = "lx-content";

/** The document title of a page. */
export function page_title(label: string): string {
  return `${label} · Lomarin`;
}

/**
 * Moves the keyboard focus to the page's heading (the content area when the page has none yet),
 * without scrolling, so a screen reader starts reading the new page.
 */
export function focus_page_heading(): void {
  const content = document.getElementById(CONTENT_ID);
  if (!content) return;
  const heading = content.querySelector<HTMLElement>("h1");
  const target = heading ?? content;
  if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  target.focus({ preventScroll: true });
}

/**
 * Runs once a page has mounted and again whenever the path changes: the document title, the
 * content area scrolled to its top and the focus on the page's heading. The first page after
 * signing in takes the focus too, so the keyboard starts on the page rather than on the rail.
 */
export function PageFrame({ entry, children }: { entry: PageEntry; children: ReactNode }) {
  const { pathname } = useLocation();
  const first = useRef(true);
  useEffect(() => {
    document.title = page_title(entry.label);
    const content = document.getElementById(CONTENT_ID);
    content?.scrollTo?.({ top: 0 });
    // A focus already inside the page (a test or a restored focus) is left where it is on first show.
    if (first.current && content?.contains(document.activeElement) && document.activeElement !== content) {
      first.current = false;
      return;
    }
    first.current = false;
    focus_page_heading();
  }, [pathname, entry.label]);
  return <>{children}</>;
}

/** Shown while a page's module loads. */
PageFrame.Loading = function PageLoading() {
  return (
    <div className="lx-page" aria-busy="true">
      <Skeleton width="100%" height={320} />
    </div>
  );
};
