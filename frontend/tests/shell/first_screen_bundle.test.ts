import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

import { SRC, resolve_import } from "./source_modules";

// What the page's first frame loads: every module reached from the entry through static imports
// (type-only imports are erased, `import()` loads later). The window is shown on that frame, so the
// router, the API contract with its checker and the graph model wait behind the gate.

/** The modules and packages loaded with the entry, as paths under src/ and package names. */
function first_frame_modules(): Set<string> {
  const seen = new Set<string>();
  const queue = [join(SRC, "main.tsx")];
  while (queue.length > 0) {
    const file = queue.pop()!;
    const name = relative(SRC, file);
    if (seen.has(name)) continue;
    seen.add(name);
    const text = readFileSync(file, "utf8");
    for (const match of text.matchAll(/^\s*(import|export)(\s+type)?\b[^;]*?\bfrom\s*"([^"]+)"/gmsu)) {
      if (match[2]) continue;
      const specifier = match[3]!;
      if (!specifier.startsWith(".")) {
        seen.add(
          `package:${specifier.startsWith("@") ? specifier.split("/").slice(0, 2).join("/") : specifier.split("/")[0]}`,
        );
        continue;
      }
      const target = resolve_import(file, specifier);
      if (target) queue.push(target);
    }
  }
  return seen;
}

describe("the first frame's modules", () => {
  const modules = first_frame_modules();

  it("hold the gate and the frame", () => {
    expect(modules).toContain("data/Gate.tsx");
    expect(modules).toContain("shell/TitleBar.tsx");
  });

  it.each([
    ["the router", (name: string) => name === "package:react-router"],
    ["the contract's checker", (name: string) => name === "package:zod"],
    ["the API contract", (name: string) => name.startsWith("contract/")],
    ["the graph model", (name: string) => name.startsWith("model/")],
    ["the screens", (name: string) => name.startsWith("screens/")],
    ["the sign-in screen", (name: string) => name.startsWith("signin/")],
  ])("leave out %s", (_, matches) => {
    expect([...modules].filter(matches)).toEqual([]);
  });
});
