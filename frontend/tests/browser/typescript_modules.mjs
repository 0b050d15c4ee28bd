// Brings the page's TypeScript modules to a Node script (benchmarks and browser tests that need the
// model or the graph generator on the harness's side): module source, relative to the page's folder,
// is bundled with the project's esbuild into one file.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const esbuild = createRequire(path.join(root, "package.json"))("esbuild");

/** Bundles `source` (such as `export { generate_record } from "./tests/model/fixtures.ts";`) into `file`. */
export async function bundle_typescript(source, file) {
  await esbuild.build({
    stdin: { contents: source, resolveDir: root, loader: "ts" },
    outfile: file,
    bundle: true,
    format: "esm",
    platform: "node",
    logLevel: "error",
  });
  return file;
}

/** Imports what `source` exports, bundled into a file under the folder `work`. */
export async function import_typescript(source, work) {
  const file = path.join(work, `modules-${Date.now()}-${Math.random().toString(36).slice(2)}.mjs`);
  return import(pathToFileURL(await bundle_typescript(source, file)).href);
}
