// Start-up with a temporary-folder setting that points at no folder: the program
// never needs that folder, and when its own private folder cannot be made either,
// it ends with the set-up message and 1, not with a crash.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { PROGRAM, withApp } from "./harness/app.mjs";
import { sleep } from "./harness/services.mjs";

const BAD_TMPDIR = "/nonexistent/lomarin-tmp";

test("a temporary folder that does not exist does not stop the program", async () => {
  await withApp({ launch: false }, async (app) => {
    const env = { ...app.env, TMPDIR: BAD_TMPDIR };
    delete env.XDG_RUNTIME_DIR;
    const child = spawn(PROGRAM, [], { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    let exit = null;
    child.on("exit", (code, signal) => (exit = { code, signal }));
    await sleep(4000);
    try {
      assert.equal(exit, null, `the program ended: ${JSON.stringify(exit)} ${stderr}`);
    } finally {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    }
  });
});

test("no private folder at all ends with the set-up message and 1", async () => {
  await withApp({ launch: false }, async (app) => {
    const notAFolder = join(app.services.root, "cache-file");
    writeFileSync(notAFolder, "a file where the cache folder should be");
    const run = await app.runProgram([], {
      env: { TMPDIR: BAD_TMPDIR, XDG_RUNTIME_DIR: undefined, XDG_CACHE_HOME: notAFolder },
    });
    assert.equal(run.signal, null, run.stderr);
    assert.equal(run.code, 1, run.stderr);
    assert.match(run.stderr, /^Failed to setup app: cannot place the tray icon's picture: /m);
  });
});
