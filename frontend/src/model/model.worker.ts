// Does graph work off the page's main thread.
import { model_worker_answerer, type ModelRequest, type ModelResponse } from "./jobs";

interface WorkerScope {
  addEventListener(type: "message", listener: (event: MessageEvent<ModelRequest>) => void): void;
  postMessage(message: ModelResponse): void;
}

const scope = globalThis as unknown as WorkerScope;
const answer = model_worker_answerer();

scope.addEventListener("message", (event) => scope.postMessage(answer(event.data)));
