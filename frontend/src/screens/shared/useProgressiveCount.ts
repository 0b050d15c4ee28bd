import { useEffect, useState } from "react";

/**
 * How many items of a long list to render: a first screenful at once, then the rest a batch per
 * frame, so a list of hundreds of entries never blocks the page's thread in one long render.
 * Starts again from the first batch when `total` or `reset` changes.
 */
export function useProgressiveCount(total: number, reset: unknown, batch = 30): number {
  const [state, set_state] = useState({ reset, count: Math.min(total, batch) });
  const count = state.reset === reset ? Math.min(total, state.count) : Math.min(total, batch);
  if (state.reset !== reset) set_state({ reset, count });
  useEffect(() => {
    if (count >= total) return;
    const frame = requestAnimationFrame(() =>
      set_state((before) =>
        before.reset === reset ? { reset, count: Math.min(total, before.count + batch) } : before,
      ),
    );
    return () => cancelAnimationFrame(frame);
  }, [count, total, reset, batch]);
  return count;
}
