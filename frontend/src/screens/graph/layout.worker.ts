// Lays out graph drawings off the page's main thread.
import { layout_graph, type LayoutInput, type LayoutResult } from "./layout";

interface WorkerScope {
  addEventListener(type: "message", listener: (event: MessageEvent<{ id: number; input: LayoutInput }>) => void): void;
  postMessage(message: { id: number; result: LayoutResult } | { id: number; error: string }): void;
}

const scope = globalThis as unknown as WorkerScope;

scope.addEventListener("message", (event) => {
  const { id, input } = event.data;
  try {
    scope.postMessage({ id, result: layout_graph(input) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
});
