#!/usr/bin/env node
// Writes the native route table from the front end's API contract, so both
// sides share one list of routes.
//
//   node tools/gen-routes.mjs <out.json>
//
// The contract is TypeScript: it is bundled with esbuild (from the front
// end's node_modules) into a temporary module, imported, and its route list
// written as rows {"id","method","path","auth","uiCallable"} with a two-space
// indent and a final line break. The output is replaced atomically and left
// untouched when its text would not change.

import { createRequire } from "node:module";
import { mkdtempSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "..", "frontend");
const entry = path.join(frontend, "src", "contract", "routes.ts");

function fail(message) {
  process.stderr.write(`gen-routes: ${message}\n`);
  process.exit(1);
}

const out = process.argv[2];
if (!out || process.argv.length !== 3) fail("usage: node tools/gen-routes.mjs <out.json>");

let esbuild;
try {
  esbuild = createRequire(path.join(frontend, "package.json"))("esbuild");
} catch {
  fail("esbuild not found; run `npm ci` in frontend/ first");
}

const work = mkdtempSync(path.join(tmpdir(), "lomarin-routes-"));
let text;
let failure = null;
try {
  const bundle = path.join(work, "routes.mjs");
  await esbuild.build({
    entryPoints: [entry],
    outfile: bundle,
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    logLevel: "error",
  });
  const { ROUTES } = await import(pathToFileURL(bundle).href);
  if (!Array.isArray(ROUTES) || ROUTES.length === 0) throw new Error("the contract exports no routes");
  const rows = ROUTES.map((route) => ({
    id: route.id,
    method: route.method,
    path: route.path,
    auth: route.auth,
    uiCallable: route.uiCallable,
  }));
  for (const row of rows) {
    for (const key of ["id", "method", "path", "auth"]) {
      if (typeof row[key] !== "string") throw new Error(`route ${row.id}: ${key} is not text`);
    }
    if (typeof row.uiCallable !== "boolean") throw new Error(`route ${row.id}: uiCallable is not a boolean`);
  }
  text = `${JSON.stringify(rows, null, 2)}\n`;
} catch (error) {
  failure = error instanceof Error ? error.message : String(error);
} finally {
  rmSync(work, { recursive: true, force: true });
}
if (failure !== null) fail(failure);

const target = path.resolve(out);
let previous = null;
try {
  previous = readFileSync(target, "utf8");
} catch {
  // not written yet
}
if (previous !== text) {
  mkdirSync(path.dirname(target), { recursive: true });
  const temporary = `${target}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, target);
}
