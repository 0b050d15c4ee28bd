// Builds graph models off the page's main thread.
import { build_graph_model } from "./linkability";
import type { ModelRequest, ModelResponse } from "./async";

interface WorkerScope {
  addEventListener(type: "message", listener: (event: MessageEvent<ModelRequest>) => void): void;
  postMessage(message: ModelResponse): void;
}

const scope = globalThis as unknown as WorkerScope;

scope.addEventListener("message", (event) => {
  const { id, record, lens } = event.data;
  try {
    scope.postMessage({ id, model: build_graph_model(record, lens) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
});
