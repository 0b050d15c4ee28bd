#!/usr/bin/env node
// Start-up time and memory of the program against a minimal WebKitGTK program that
// loads the same built page from a plain file, measured in the same run under the
// same private services (Xvfb, D-Bus, keyring, fresh HOME per launch).
//
//   node bench/startup_memory.mjs --program build/test/lomarin
//        --baseline build/test/bench/bench_baseline_webkit --page frontend/dist/index.html [--runs 5]
//
// Start-up: from the spawn to the X server's MapNotify of the first top-level window
// (watched with xev on the root window). Memory: the sum of PSS over the whole process
// tree (UI, web, network and any helper process) after the window is shown and the
// page has settled.

import { readFileSync, readdirSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { parseArgs } from "node:util";
import { Services, sleep, spawnGroup, stopGroup } from "../tests/e2e/harness/services.mjs";

const { values: opts } = parseArgs({
  options: {
    program: { type: "string" },
    baseline: { type: "string" },
    page: { type: "string" },
    runs: { type: "string", default: "5" },
    settle: { type: "string", default: "3000" },
  },
});
for (const required of ["program", "baseline", "page"]) {
  if (!opts[required]) {
    console.error(`startup_memory: --${required} is required`);
    process.exit(2);
  }
}
const RUNS = Number(opts.runs);
const SETTLE_MS = Number(opts.settle);
const START_TARGET = 1.3;
const MEMORY_TARGET = 1.0;

function processTree(rootPid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const ppid = Number(fields[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

// {totalKiB, byProcess: [{pid, name, pssKiB}]}
function pssOfTree(rootPid) {
  const byProcess = [];
  for (const pid of processTree(rootPid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      byProcess.push({ pid, name, pssKiB: pss });
    } catch {
      // gone meanwhile
    }
  }
  return { totalKiB: byProcess.reduce((sum, p) => sum + p.pssKiB, 0), byProcess };
}

// Resolves with the time of the first top-level MapNotify seen on the root window.
function watchFirstMap(env) {
  const xev = spawnGroup("stdbuf", ["-oL", "xev", "-root", "-event", "substructure"], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  let buffered = "";
  let resolveMapped;
  const mapped = new Promise((resolve) => (resolveMapped = resolve));
  // xev prints each event as a line naming it followed by lines of details.
  let inMapNotify = false;
  xev.stdout.on("data", (chunk) => {
    const now = performance.now();
    buffered += chunk.toString();
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (/^\S+ event,/.test(line)) inMapNotify = line.startsWith("MapNotify event");
      // Override-redirect windows are GTK's own helpers, not the program's window.
      else if (inMapNotify && /override NO/.test(line)) resolveMapped(now);
    }
  });
  return { xev, mapped };
}

async function measure(kind, command, args) {
  const services = await new Services().start();
  const { xev, mapped } = watchFirstMap(services.env);
  await sleep(300); // xev connects and selects its events
  let child;
  try {
    const started = performance.now();
    child = spawnGroup(command, args, { env: services.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const timeout = sleep(30000).then(() => null);
    const shownAt = await Promise.race([mapped, timeout, child.exited.then(() => null)]);
    if (shownAt === null) throw new Error(`${kind}: no window was shown\n${stderr.slice(0, 2000)}`);
    const startupMs = shownAt - started;
    await sleep(SETTLE_MS);
    const memory = pssOfTree(child.pid);
    return { startupMs, ...memory };
  } finally {
    await stopGroup(child);
    await stopGroup(xev);
    await services.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mib = (kib) => (kib / 1024).toFixed(1);

async function main() {
  const subjects = {
    baseline: [opts.baseline, [opts.page]],
    program: [opts.program, []],
  };
  const results = { baseline: [], program: [] };
  // One unrecorded launch of each warms the system's file cache for both alike.
  for (const kind of ["baseline", "program"]) await measure(kind, ...subjects[kind]);
  for (let run = 0; run < RUNS; run++) {
    // Alternate the order so that neither always runs on a cooler machine.
    const order = run % 2 === 0 ? ["baseline", "program"] : ["program", "baseline"];
    for (const kind of order) {
      const r = await measure(kind, ...subjects[kind]);
      results[kind].push(r);
      console.log(
        `run ${run + 1} ${kind.padEnd(8)} shown after ${r.startupMs.toFixed(0).padStart(5)} ms, ` +
          `PSS ${mib(r.totalKiB).padStart(6)} MiB (${r.byProcess.map((p) => `${p.name} ${mib(p.pssKiB)}`).join(", ")})`,
      );
    }
  }
  const summary = {};
  for (const kind of ["baseline", "program"]) {
    summary[kind] = {
      startupMs: median(results[kind].map((r) => r.startupMs)),
      pssKiB: median(results[kind].map((r) => r.totalKiB)),
    };
  }
  const startRatio = summary.program.startupMs / summary.baseline.startupMs;
  const memoryRatio = summary.program.pssKiB / summary.baseline.pssKiB;
  console.log("");
  console.log(`median of ${RUNS} runs        baseline    program    ratio   target`);
  console.log(
    `launch to window shown   ${summary.baseline.startupMs.toFixed(0).padStart(7)} ms ${summary.program.startupMs
      .toFixed(0)
      .padStart(7)} ms   ${startRatio.toFixed(2)}x  <= ${START_TARGET}x ${startRatio <= START_TARGET ? "met" : "MISSED"}`,
  );
  console.log(
    `PSS, all processes       ${mib(summary.baseline.pssKiB).padStart(6)} MiB ${mib(summary.program.pssKiB).padStart(
      6,
    )} MiB   ${memoryRatio.toFixed(2)}x  <= ${MEMORY_TARGET}x ${memoryRatio <= MEMORY_TARGET ? "met" : "MISSED"}`,
  );
}

main().catch((err) => {
  console.error(`startup_memory: ${err.message}`);
  process.exit(1);
});
