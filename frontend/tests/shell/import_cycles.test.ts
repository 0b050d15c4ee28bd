import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

import { EXTENSIONS, SRC, resolve_import } from "./source_modules";

function source_files(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return source_files(path);
    return EXTENSIONS.some((ext) => name.endsWith(ext)) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

/** Static imports and re-exports, type-only ones included; `import()` loads later and is left out. */
function imports_of(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found: string[] = [];
  for (const match of text.matchAll(/^\s*(?:import|export)\b[^;]*?\bfrom\s*"([^"]+)"/gmsu)) {
    const target = resolve_import(file, match[1]!);
    if (target) found.push(target);
  }
  return found;
}

/** Groups of modules that import each other in a circle (strongly connected, more than one module). */
function import_circles(files: readonly string[]): string[][] {
  const edges = new Map(files.map((file) => [file, imports_of(file)]));
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const on_stack = new Set<string>();
  const circles: string[][] = [];
  let counter = 0;
  const visit = (file: string) => {
    index.set(file, counter);
    low.set(file, counter);
    counter += 1;
    stack.push(file);
    on_stack.add(file);
    for (const next of edges.get(file) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(file, Math.min(low.get(file)!, low.get(next)!));
      } else if (on_stack.has(next)) {
        low.set(file, Math.min(low.get(file)!, index.get(next)!));
      }
    }
    if (low.get(file) === index.get(file)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        on_stack.delete(member);
        group.push(relative(SRC, member));
      } while (member !== file);
      if (group.length > 1) circles.push(group.sort());
    }
  };
  for (const file of files) if (!index.has(file)) visit(file);
  return circles;
}

describe("the page's modules", () => {
  it("import one another without a circle", () => {
    expect(import_circles(source_files(SRC))).toEqual([]);
  });
});
