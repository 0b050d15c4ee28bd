// Does graph work off the page's main thread.
import type { ModelRequest, ModelResponse } from "./async";
import { perform_model_job } from "./jobs";

interface WorkerScope {
  addEventListener(type: "message", listener: (event: MessageEvent<ModelRequest>) => void): void;
  postMessage(message: ModelResponse): void;
}

const scope = globalThis as unknown as WorkerScope;

scope.addEventListener("message", (event) => {
  const { id, job } = event.data;
  try {
    scope.postMessage({ id, result: perform_model_job(job) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
});
