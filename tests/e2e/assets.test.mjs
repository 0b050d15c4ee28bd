// Every file of the front end's build reaches the page byte for byte from the
// embedded table; anything else is not found.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { FRONTEND_DIST, withApp } from "./harness/app.mjs";

function buildFiles(root) {
  const out = [];
  const visit = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) visit(full);
      else if (entry.isFile()) out.push({ key: "/" + relative(root, full).split(sep).join("/"), full });
    }
  };
  visit(root);
  return out;
}

// Fetches `path` from the page: {status, ok, type, size, sha256} or {error}.
const FETCH_FROM_PAGE = `
  const [path, done] = arguments;
  fetch(path, { cache: "no-store" }).then(async (response) => {
    const bytes = new Uint8Array(await response.arrayBuffer());
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    done({
      status: response.status,
      ok: response.ok,
      type: response.headers.get("content-type"),
      size: bytes.length,
      sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""),
    });
  }, (error) => done({ error: String(error) }));`;

test("every file of the build is served byte-identical, and other paths are not found", async () => {
  const files = buildFiles(FRONTEND_DIST);
  assert.ok(files.some((f) => f.key === "/index.html"), `${FRONTEND_DIST} holds no index.html`);
  await withApp({}, async (app) => {
    await app.pageReady();
    for (const file of files) {
      const bytes = readFileSync(file.full);
      const got = await app.session.executeAsync(FETCH_FROM_PAGE, file.key);
      assert.equal(got.error, undefined, `${file.key}: ${got.error}`);
      assert.equal(got.status, 200, file.key);
      assert.equal(got.size, bytes.length, file.key);
      assert.equal(got.sha256, createHash("sha256").update(bytes).digest("hex"), file.key);
    }
    const page = await app.session.executeAsync(FETCH_FROM_PAGE, "/index.html");
    assert.match(page.type ?? "", /^text\/html/);

    const misses = ["/nope.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/assets/", "/assets/nope.js"];
    for (const file of files) misses.push(file.key + ".map", file.key.toUpperCase());
    for (const path of misses) {
      const got = await app.session.executeAsync(FETCH_FROM_PAGE, path);
      assert.ok(got.error !== undefined || got.status === 404, `${path} was served: ${JSON.stringify(got)}`);
    }
  });
});
