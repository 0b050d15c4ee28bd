// Linkability model benchmark: times score_linkability and build_graph_model
// on generated identity graphs and reports the cost of rank_fixes as a ratio
// to (fixes + 1) x one score_linkability of the same graph, measured in the
// same run. Usage: npm run bench [-- sizes...]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { bundle_typescript, import_typescript } from "../tests/browser/typescript_modules.mjs";

const work = mkdtempSync(path.join(tmpdir(), "lomarin-bench-"));
const model = await import_typescript(
  `export * from "./src/model/index.ts"; export { generate_record } from "./tests/model/fixtures.ts";`,
  work,
);
rmSync(work, { recursive: true, force: true });

function time(fn, minMs = 200, maxRuns = 50) {
  fn(); // warm-up
  const samples = [];
  const start = performance.now();
  while (samples.length < maxRuns && (samples.length < 3 || performance.now() - start < minMs)) {
    const t0 = performance.now();
    fn();
    samples.push(performance.now() - t0);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];
}

function measure(label, record, fixLimit = Infinity) {
  const identity = model.to_identity_graph(record);
  const allFixes = model.list_fixes(identity);
  const fixes = allFixes.slice(0, fixLimit);
  const score = time(() => model.score_linkability(identity, "persistent"), 500, 30);
  const build = fixLimit === Infinity ? time(() => model.build_graph_model(record, "persistent"), 0, 3) : null;
  const rank = time(() => model.rank_fixes(identity, fixes, { lens: "persistent" }), 0, 3);
  const breakdown = model.score_linkability(identity, "persistent");
  const row = {
    graph: label,
    nodes: record.nodes.length,
    edges: record.edges.length,
    "budget used up": model.search_exhausted(identity, "persistent"),
    paths: breakdown.paths.length,
    fixes: fixLimit === Infinity ? allFixes.length : `${fixes.length} of ${allFixes.length}`,
    "score ms": score.toFixed(2),
    "build_graph_model ms": build === null ? "-" : build.toFixed(1),
    "rank_fixes ms": rank.toFixed(1),
    "rank ratio": (rank / ((fixes.length + 1) * score)).toFixed(3),
  };
  console.log(row);
  return row;
}

const sizes = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const rows = [];
for (const size of sizes.length ? sizes : [100, 1000, 5000]) {
  rows.push(measure(`${size} nodes, 3 edges each`, model.generate_record(size, 20240501 + size)));
}
// A dense graph whose search runs into the visit budget: every fix is then
// scored in full, so the ratio shows what ranking adds beyond its simulations.
if (!sizes.length) rows.push(measure("dense: 300 nodes, 12 edges each", model.generate_record(300, 7, 12), 30));
console.table(rows);

// The whole graph model as the page builds it: when every fix must be scored in full, the fixes
// are ranked in slices on several workers (here worker threads, one per spare core up to eight)
// and merged; compared with building the model on one thread, in the same run.
const { Worker } = await import("node:worker_threads");
const { cpus } = await import("node:os");
const jobs_bundle = path.join(mkdtempSync(path.join(tmpdir(), "lomarin-bench-")), "jobs.mjs");
await bundle_typescript(
  `import { parentPort } from "node:worker_threads";
  import { perform_model_job } from "./src/model/jobs.ts";
  parentPort.on("message", ({ id, job }) => parentPort.postMessage({ id, result: perform_model_job(job) }));`,
  jobs_bundle,
);
const pool_size = Math.max(1, Math.min(8, cpus().length - 1));
const workers = Array.from({ length: pool_size }, () => new Worker(jobs_bundle));
let next = 1;
const waiting = new Map();
for (const worker of workers) worker.on("message", ({ id, result }) => waiting.get(id)(result));
let turn = 0;
const run_job = (job) =>
  new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    workers[turn++ % workers.length].postMessage({ id, job });
  });

async function parallel_model(record) {
  const reply = await run_job({ kind: "model", record, lens: "persistent" });
  if (reply.ranked) return { graph: record, identity: model.to_identity_graph(record), ...reply.ranked };
  const { fixCount } = reply.outline;
  const slices = Math.max(1, Math.min(fixCount, pool_size * 4));
  const size = Math.ceil(fixCount / slices);
  const parts = [];
  for (let start = 0; start < fixCount; start += size) {
    parts.push(
      run_job({ kind: "rank_slice", record, lens: "persistent", start, end: Math.min(fixCount, start + size) }),
    );
  }
  return (await Promise.all(parts)).flat().sort(model.compare_ranked);
}

const whole = [];
for (const [label, record] of [
  ["1000 nodes, 4 edges each", model.generate_record(1000, 99, 4)],
  ["5000 nodes, 3 edges each", model.generate_record(5000, 20245001, 3)],
  ["dense: 300 nodes, 12 edges each (budget used up)", model.generate_record(300, 7, 12)],
]) {
  const full = { ...record, lastScan: null };
  let t0 = performance.now();
  const serial = model.build_graph_model(full, "persistent");
  const serial_ms = performance.now() - t0;
  t0 = performance.now();
  const parallel = await parallel_model(full);
  const parallel_ms = performance.now() - t0;
  const fixes = Array.isArray(parallel) ? parallel : parallel.fixes;
  whole.push({
    graph: label,
    workers: pool_size,
    "one thread ms": serial_ms.toFixed(0),
    "page's way ms": parallel_ms.toFixed(0),
    ratio: (parallel_ms / serial_ms).toFixed(3),
    "same fixes": JSON.stringify(fixes) === JSON.stringify(serial.fixes),
  });
}
for (const worker of workers) await worker.terminate();
console.table(whole);
