// Loads the front end's API contract (TypeScript with zod records) into this Node process, so the
// stand-in service checks its requests and replies with the very same records the page uses.
// The contract is bundled with the esbuild that the front-end project already installs.
import { createRequire } from "node:module";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const FRONTEND_DIR = fileURLToPath(new URL("../../frontend/", import.meta.url));

function contract_entry() {
  for (const name of ["index.ts", "routes.ts"]) {
    const candidate = join(FRONTEND_DIR, "src", "contract", name);
    if (existsSync(candidate)) return candidate;
  }
  throw new Error(`no API contract under ${join(FRONTEND_DIR, "src", "contract")}`);
}

/** Bundles one of the front end's TypeScript modules and imports it into this process. */
async function load_frontend_module(entry) {
  const require = createRequire(join(FRONTEND_DIR, "package.json"));
  let esbuild;
  try {
    esbuild = require("esbuild");
  } catch {
    throw new Error("esbuild is missing: run `npm ci` in frontend/ first");
  }
  const result = await esbuild.build({
    entryPoints: [entry],
    absWorkingDir: FRONTEND_DIR,
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    write: false,
    logLevel: "silent",
  });
  const folder = mkdtempSync(join(tmpdir(), "lomarin-standin-"));
  const file = join(folder, "contract.mjs");
  try {
    writeFileSync(file, result.outputFiles[0].text);
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** The contract module: `ROUTES`, `ERROR_TABLE`, `Problem` and the records. */
export async function load_contract() {
  const contract = await load_frontend_module(contract_entry());
  if (!Array.isArray(contract.ROUTES)) throw new Error("the contract exports no ROUTES list");
  return contract;
}

/** The page's linkability model, so the service scores its scans the way the page does. */
export async function load_model() {
  return load_frontend_module(join(FRONTEND_DIR, "src", "model", "linkability.ts"));
}
