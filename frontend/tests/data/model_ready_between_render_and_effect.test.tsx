// A model asked for ahead of the screen (while the page's module loads) may be finished after the
// screen's first render but before its effects run: the screen must still take it up.
import { useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { graph_model_for } from "../../src/data/graph_model";
import { useModelOf } from "../../src/data/hooks";
import { build_graph_model } from "../../src/model";
import type { GraphModel } from "../../src/model/types";
import { generate_record } from "../model/fixtures";

const held = vi.hoisted(() => {
  let resolve: (model: GraphModel) => void = () => undefined;
  const promise = new Promise<GraphModel>((done) => {
    resolve = done;
  });
  return { promise, resolve: (model: GraphModel) => resolve(model) };
});

vi.mock("../../src/model", async (original) => ({
  ...(await original<typeof import("../../src/model")>()),
  build_graph_model_async: () => held.promise,
}));

describe("a model finished between the first render and its effects", () => {
  let act_environment: unknown;
  beforeEach(() => {
    // React's own scheduling, as in the page: effects run in a task after the commit, so the
    // model's answer can land in between.
    act_environment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: unknown }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: unknown }).IS_REACT_ACT_ENVIRONMENT = false;
  });
  afterEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: unknown }).IS_REACT_ACT_ENVIRONMENT = act_environment;
  });

  it("is shown, not waited for for good", async () => {
    const record = generate_record(30, 11);
    const model = build_graph_model(record, "persistent");
    // Asked for ahead, as the page does while the Overview's module loads.
    void graph_model_for(record, "persistent");
    const shown: (GraphModel | null)[] = [];
    function Screen() {
      const built = useModelOf(record, "persistent");
      shown.push(built.model);
      // The answer arrives right after the commit, before the effects.
      useLayoutEffect(() => held.resolve(model), []);
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    root.render(<Screen />);
    try {
      await vi.waitFor(() => expect(shown.at(-1)).toBe(model), { timeout: 5000, interval: 20 });
      expect(shown[0]).toBeNull();
    } finally {
      root.unmount();
    }
  });
});
