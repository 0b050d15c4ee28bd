import type { GraphRecord } from "../../contract/records";
import { to_canvas_items } from "./canvas_items";
import { layout_graph, topology_key, type LayoutInput, type LayoutResult } from "./layout";

type Pending = { resolve: (result: LayoutResult) => void; reject: (error: Error) => void; input: LayoutInput };

let worker: Worker | null = null;
let broken = false;
let next_id = 1;
const pending = new Map<number, Pending>();
/** Recent layouts by topology, so the same drawing on another page is not laid out again. */
const recent = new Map<string, Promise<LayoutResult>>();
const RECENT_LIMIT = 8;

function run_here(input: LayoutInput): Promise<LayoutResult> {
  return new Promise((resolve) => resolve(layout_graph(input)));
}

function get_worker(): Worker | null {
  if (broken || typeof Worker === "undefined") return null;
  if (worker) return worker;
  try {
    worker = new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module", name: "layout" });
  } catch {
    broken = true;
    return null;
  }
  worker.addEventListener("message", (event: MessageEvent<{ id: number; result?: LayoutResult; error?: string }>) => {
    const entry = pending.get(event.data.id);
    if (!entry) return;
    pending.delete(event.data.id);
    if (event.data.result) entry.resolve(event.data.result);
    else entry.reject(new Error(event.data.error ?? "layout failed"));
  });
  worker.addEventListener("error", () => {
    broken = true;
    worker?.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const entry of waiting) run_here(entry.input).then(entry.resolve, entry.reject);
  });
  return worker;
}

/**
 * `layout_graph` on a background worker (on this thread where no worker can run), shared by topology.
 * A caller that knows the input's `topology_key` already passes it along.
 */
export function layout_graph_async(input: LayoutInput, key: string = topology_key(input)): Promise<LayoutResult> {
  const known = recent.get(key);
  if (known) return known;
  const target = get_worker();
  const promise = target
    ? new Promise<LayoutResult>((resolve, reject) => {
        const id = next_id++;
        pending.set(id, { resolve, reject, input });
        try {
          target.postMessage({ id, input });
        } catch {
          pending.delete(id);
          run_here(input).then(resolve, reject);
        }
      })
    : run_here(input);
  recent.set(key, promise);
  if (recent.size > RECENT_LIMIT) recent.delete(recent.keys().next().value as string);
  promise.catch(() => recent.delete(key));
  return promise;
}

/** Starts the layout worker before its first drawing, so that its script loads while the graph is fetched. */
export function warm_layout_worker(): void {
  get_worker();
}

/**
 * Lays out the drawing of a graph's data as soon as the data is in: the drawing's topology does not
 * depend on the model, and a canvas finds the layout among those already made.
 */
export function lay_out_ahead(graph: Pick<GraphRecord, "nodes" | "edges">): void {
  const { nodes, edges } = to_canvas_items(graph, []);
  layout_graph_async({
    nodes: nodes.map((node) => node.id),
    links: edges.map((edge) => [edge.from, edge.to] as const),
  }).catch(() => undefined);
}
