import { statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// Finding the page's own modules the way the bundler does, for tests that walk its imports.

/** The page's source folder. */
export const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");
export const EXTENSIONS = [".ts", ".tsx"];

/** The file a relative import of `from` names (a file, one with an extension, or a folder's index); null for a package. */
export function resolve_import(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [
    base,
    ...EXTENSIONS.map((ext) => base + ext),
    ...EXTENSIONS.map((ext) => join(base, "index" + ext)),
  ]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}
