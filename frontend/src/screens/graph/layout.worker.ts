// Lays out graph drawings off the page's main thread.
import { layout_graph, type LayoutInput, type LayoutResult } from "./layout";

interface WorkerScope {
  addEventListener(
    type: "message",
    listener: (event: MessageEvent<{ id: number; input: LayoutInput } | { warm: true }>) => void,
  ): void;
  postMessage(message: { id: number; result: LayoutResult } | { id: number; error: string }): void;
}

const scope = globalThis as unknown as WorkerScope;

/**
 * A made-up drawing of about the size of a small graph, for warming the engine up: a ring of nodes,
 * each also linked to the node a few places on, so that links, charges and collisions all do work.
 */
function exercise_input(): LayoutInput {
  const nodes = Array.from({ length: 160 }, (_, i) => `n${i}`);
  const links = nodes.flatMap((id, i) => [
    [id, nodes[(i + 1) % nodes.length]!] as const,
    [id, nodes[(i + 7) % nodes.length]!] as const,
  ]);
  return { nodes, links };
}

scope.addEventListener("message", (event) => {
  if ("warm" in event.data) {
    layout_graph(exercise_input());
    return;
  }
  const { id, input } = event.data;
  try {
    scope.postMessage({ id, result: layout_graph(input) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
});
