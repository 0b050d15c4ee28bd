import type { GraphRecord } from "../../contract/records";
import { to_canvas_items, type CanvasEdge, type CanvasNode } from "./canvas_items";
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

/** Whether the worker has laid out its made-up drawing (once per page). */
let exercised = false;

/**
 * Starts the layout worker before its first drawing, so that its script loads while the graph is
 * fetched. With `exercise`, the worker also lays out a small made-up drawing, so that the engine has
 * compiled the simulation by the time a real drawing arrives (a cold first run of a large drawing
 * takes about half as long again as a later one); that is for idle moments, such as while the user
 * fills in the sign-in form.
 */
export function warm_layout_worker(options: { exercise?: boolean } = {}): void {
  const target = get_worker();
  if (!target || !options.exercise || exercised) return;
  exercised = true;
  try {
    target.postMessage({ warm: true });
  } catch {
    // Only a head start.
  }
}

function layout_input(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): LayoutInput {
  return { nodes: nodes.map((node) => node.id), links: edges.map((edge) => [edge.from, edge.to] as const) };
}

/** The topologies drawn lately, so that another drawing of the same items does not sort them again. */
const recent_topologies: { input: LayoutInput; key: string }[] = [];
const RECENT_TOPOLOGIES = 8;

export function topology_of(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]) {
  let known = recent_topologies.find((topology) => same_topology(topology.input, nodes, edges));
  if (!known) {
    const input = layout_input(nodes, edges);
    known = { input, key: topology_key(input) };
    recent_topologies.unshift(known);
    recent_topologies.length = Math.min(recent_topologies.length, RECENT_TOPOLOGIES);
  }
  return { nodes, edges, input: known.input, key: known.key };
}

/** Whether the items list exactly the input's node ids and links, in the same order. */
export function same_topology(input: LayoutInput, nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): boolean {
  if (input.nodes.length !== nodes.length || input.links.length !== edges.length) return false;
  for (let i = 0; i < nodes.length; i++) if (input.nodes[i] !== nodes[i]!.id) return false;
  for (let i = 0; i < edges.length; i++) {
    const [from, to] = input.links[i]!;
    if (from !== edges[i]!.from || to !== edges[i]!.to) return false;
  }
  return true;
}

/**
 * Lays out the drawing of a graph's data as soon as the data is in: the drawing's topology does not
 * depend on the model, and a canvas finds the layout among those already made.
 */
export function lay_out_ahead(graph: Pick<GraphRecord, "nodes" | "edges">): void {
  const { nodes, edges } = to_canvas_items(graph, []);
  const { input, key } = topology_of(nodes, edges);
  layout_graph_async(input, key).catch(() => undefined);
}

const is_text = (value: unknown): value is string => typeof value === "string";
const is_record = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/**
 * Lays out the drawing of a graph reply that has not been checked yet, so that the layout runs while
 * the page checks the reply. Only what decides the drawing's topology is read (node ids and whether
 * a node is dismissed, link ends), and only when it has the graph's shape. A reply that then fails
 * its check leaves an unused layout behind; a checked reply finds its layout under its topology.
 */
export function lay_out_unchecked(reply: unknown): void {
  if (!is_record(reply) || !Array.isArray(reply.nodes) || !Array.isArray(reply.edges)) return;
  const nodes: unknown[] = reply.nodes;
  const edges: unknown[] = reply.edges;
  if (!nodes.every((node) => is_record(node) && is_text(node.id) && is_text(node.verification))) return;
  if (!edges.every((edge) => is_record(edge) && is_text(edge.id) && is_text(edge.from) && is_text(edge.to))) return;
  lay_out_ahead(reply as unknown as Pick<GraphRecord, "nodes" | "edges">);
}
