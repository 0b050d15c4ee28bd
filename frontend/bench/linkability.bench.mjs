// Linkability model benchmark: times score_linkability and build_graph_model
// on generated identity graphs and reports the cost of rank_fixes as a ratio
// to (fixes + 1) x one score_linkability of the same graph, measured in the
// same run. Usage: npm run bench [-- sizes...]
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const esbuild = createRequire(path.join(root, "package.json"))("esbuild");

const work = mkdtempSync(path.join(tmpdir(), "lomarin-bench-"));
const bundle = path.join(work, "model.mjs");
await esbuild.build({
  stdin: {
    contents: `export * from "./src/model/index.ts"; export { generate_record } from "./tests/model/fixtures.ts";`,
    resolveDir: root,
    loader: "ts",
  },
  outfile: bundle,
  bundle: true,
  format: "esm",
  platform: "node",
  logLevel: "error",
});
const model = await import(pathToFileURL(bundle).href);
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
