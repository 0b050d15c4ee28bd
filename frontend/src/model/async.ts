import type { GraphRecord } from "../contract/records";
import { DEFAULT_LENS } from "./constants";
import { build_graph_model } from "./linkability";
import type { GraphModel, LensName } from "./types";

export interface ModelRequest {
  readonly id: number;
  readonly record: GraphRecord;
  readonly lens: LensName;
}

export type ModelResponse =
  { readonly id: number; readonly model: GraphModel } | { readonly id: number; readonly error: string };

type Pending = { resolve: (model: GraphModel) => void; reject: (error: Error) => void; request: ModelRequest };

let worker: Worker | null = null;
let workerBroken = false;
let nextId = 1;
const pending = new Map<number, Pending>();

function run_here(request: ModelRequest): Promise<GraphModel> {
  return new Promise((resolve) => resolve(build_graph_model(request.record, request.lens)));
}

function get_worker(): Worker | null {
  if (workerBroken || typeof Worker === "undefined") return null;
  if (worker) return worker;
  try {
    worker = new Worker(new URL("./model.worker.ts", import.meta.url), { type: "module", name: "linkability" });
  } catch {
    workerBroken = true;
    return null;
  }
  worker.addEventListener("message", (event: MessageEvent<ModelResponse>) => {
    const entry = pending.get(event.data.id);
    if (!entry) return;
    pending.delete(event.data.id);
    if ("model" in event.data) entry.resolve(event.data.model);
    else entry.reject(new Error(event.data.error));
  });
  worker.addEventListener("error", () => {
    // The worker could not start or died: finish what was asked here instead.
    workerBroken = true;
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const entry of waiting) run_here(entry.request).then(entry.resolve, entry.reject);
  });
  return worker;
}

/**
 * `build_graph_model` on a background worker, so that scoring a large graph
 * and ranking its fixes never blocks the page. Where no worker can run, the
 * model is built on the calling thread.
 */
export function build_graph_model_async(record: GraphRecord, lens: LensName = DEFAULT_LENS): Promise<GraphModel> {
  const request: ModelRequest = { id: nextId++, record, lens };
  const target = get_worker();
  if (!target) return run_here(request);
  return new Promise<GraphModel>((resolve, reject) => {
    pending.set(request.id, { resolve, reject, request });
    try {
      target.postMessage(request);
    } catch {
      pending.delete(request.id);
      run_here(request).then(resolve, reject);
    }
  });
}
