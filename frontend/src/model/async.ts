import type { GraphRecord } from "../contract/records";
import { DEFAULT_LENS } from "./constants";
import { next_task } from "./next_task";
import {
  HELD_RECORDS,
  perform_model_job,
  type JobResult,
  type ModelJob,
  type ModelReply,
  type ModelRequest,
  type ModelResponse,
  type WireJob,
} from "./jobs";
import { compare_ranked, to_identity_graph } from "./linkability";
import type { GraphModel, LensName, RankedFix } from "./types";

type Pending = { resolve: (result: unknown) => void; reject: (error: Error) => void; job: ModelJob };

interface PoolWorker {
  worker: Worker;
  busy: number;
  /** The numbers of the records the worker holds, oldest first. */
  held: number[];
}

const record_refs = new WeakMap<GraphRecord, number>();
let next_record_ref = 1;

/** Each record's JSON text, written once however many workers it goes to. */
const record_texts = new WeakMap<GraphRecord, string>();

function record_text(record: GraphRecord): string {
  let text = record_texts.get(record);
  if (text === undefined) {
    text = JSON.stringify(record);
    record_texts.set(record, text);
  }
  return text;
}

function record_ref(record: GraphRecord): number {
  let ref = record_refs.get(record);
  if (ref === undefined) {
    ref = next_record_ref++;
    record_refs.set(record, ref);
  }
  return ref;
}

let pool: PoolWorker[] | null = null;
let broken = false;
let next_id = 1;
const pending = new Map<number, Pending & { slot: PoolWorker | null }>();

/** Workers for graph work: one per spare core, at most eight. */
function pool_size(): number {
  const cores = typeof navigator !== "undefined" && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2;
  return Math.max(1, Math.min(8, cores - 1));
}

function run_here<J extends ModelJob>(job: J): Promise<JobResult<J>> {
  return new Promise((resolve) => resolve(perform_model_job(job) as JobResult<J>));
}

function fail_over(): void {
  // A worker could not start or died: finish what was asked here instead.
  broken = true;
  for (const slot of pool ?? []) slot.worker.terminate();
  pool = null;
  const waiting = [...pending.values()];
  pending.clear();
  for (const entry of waiting) run_here(entry.job).then(entry.resolve, entry.reject);
}

function start_worker(): PoolWorker | null {
  let worker: Worker;
  try {
    worker = new Worker(new URL("./model.worker.ts", import.meta.url), { type: "module", name: "linkability" });
  } catch {
    return null;
  }
  const slot: PoolWorker = { worker, busy: 0, held: [] };
  worker.addEventListener("message", (event: MessageEvent<ModelResponse>) => {
    const entry = pending.get(event.data.id);
    if (!entry) return;
    pending.delete(event.data.id);
    slot.busy -= 1;
    if ("result" in event.data) entry.resolve(event.data.result);
    else entry.reject(new Error(event.data.error));
  });
  worker.addEventListener("error", fail_over);
  return slot;
}

/**
 * An idle worker, one that holds the record first (nothing to send); else a new one while the pool
 * may grow; else the least busy. Null where no worker can run.
 */
function free_worker(ref?: number): PoolWorker | null {
  if (broken || typeof Worker === "undefined") return null;
  pool ??= [];
  const idle = pool.filter((slot) => slot.busy === 0);
  const holder = ref === undefined ? undefined : idle.find((slot) => slot.held.includes(ref));
  if (holder) return holder;
  if (idle.length > 0) return idle[0]!;
  if (pool.length < pool_size()) {
    const started = start_worker();
    if (!started) {
      broken = true;
      return null;
    }
    pool.push(started);
    return started;
  }
  return pool.reduce((best, slot) => (slot.busy < best.busy ? slot : best));
}

/**
 * Starts the first model worker before its first job, so that its script loads and compiles while
 * the graph is still being fetched.
 */
export function warm_model_worker(): void {
  free_worker();
}

/** Runs a job on a background worker (on this thread where no worker can run). */
export function run_model_job<J extends ModelJob>(job: J): Promise<JobResult<J>> {
  const { record, ...rest } = job;
  const ref = record_ref(record);
  const slot = free_worker(ref);
  if (!slot) return run_here(job);
  return new Promise<JobResult<J>>((resolve, reject) => {
    const id = next_id++;
    pending.set(id, { resolve: resolve as (result: unknown) => void, reject, job, slot });
    slot.busy += 1;
    const send = () => {
      // Taken from this worker meanwhile: the pool failed over and runs the job here.
      if (!pending.has(id)) return;
      // Asked again at sending time: an earlier job may have sent the same record to this worker.
      const held = slot.held.includes(ref);
      try {
        slot.worker.postMessage({
          id,
          job: rest as WireJob,
          record: { ref, text: held ? null : record_text(record) },
        } satisfies ModelRequest);
        if (!held) {
          slot.held.push(ref);
          if (slot.held.length > HELD_RECORDS) slot.held.shift();
        }
      } catch {
        pending.delete(id);
        slot.busy -= 1;
        run_here(job).then(resolve, reject);
      }
    };
    // Writing a large record's text is a task of its own, not added to the one that asked for the
    // model (which has just checked the record, or is drawing a page).
    if (slot.held.includes(ref) || record_texts.has(record)) send();
    else void next_task().then(send);
  });
}

/**
 * `build_graph_model` off the page's thread. When ranking must score every fix in full (the
 * graph's search runs out of its visit budget), the fixes are ranked in slices on several workers
 * at once and merged in the ranking's own total order, which gives exactly the same list.
 */
export async function build_graph_model_async(record: GraphRecord, lens: LensName = DEFAULT_LENS): Promise<GraphModel> {
  const reply: ModelReply = await run_model_job({ kind: "model", record, lens });
  if ("ranked" in reply) return { graph: record, identity: to_identity_graph(record), ...reply.ranked };
  const { breakdown, fixCount } = reply.outline;
  const slices = Math.max(1, Math.min(fixCount, pool_size() * 4));
  const size = Math.ceil(fixCount / slices);
  const parts: Promise<RankedFix[]>[] = [];
  for (let start = 0; start < fixCount; start += size) {
    parts.push(run_model_job({ kind: "rank_slice", record, lens, start, end: Math.min(fixCount, start + size) }));
  }
  const fixes = (await Promise.all(parts)).flat().sort(compare_ranked);
  return { graph: record, identity: to_identity_graph(record), breakdown, fixes };
}
