// A second launch hands over to the running instance, which brings its window
// forward; the second process ends with 0 and shows nothing of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { lomarinWindows, stopProgram, withApp } from "./harness/app.mjs";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { sleep, waitUntil } from "./harness/services.mjs";

const allLomarinWindows = (env) => lomarinWindows(env);

for (const args of [[], ["--minimized"]]) {
  test(`a second launch${args.length ? " with " + args.join(" ") : ""} exits 0 and brings the window forward`, async () => {
    await withApp({ settings: { keepInTray: true } }, async (app) => {
      await app.waitForMapState("IsViewable");
      const before = await allLomarinWindows(app.env);
      assert.equal((await app.invoke("plugin:window|close")).ok, true);
      await app.waitForMapState("IsUnMapped");

      const second = await app.runProgram(args);
      assert.equal(second.code, 0, `second launch: ${second.signal ?? ""} ${second.stderr}`);

      await app.waitForMapState("IsViewable", 5000);
      assert.equal(await app.hasInputFocus(), true);
      assert.deepEqual(await allLomarinWindows(app.env), before, "the second launch made a window");
      assert.equal(app.running(), true);
      await app.screenshot(`second-launch${args.join("")}`);
    });
  });
}

// The page's close button with keepInTray off quits the program; pressed just after
// this script has returned, since no reply comes back from a program that ends.
const CLOSE = `setTimeout(() => window.__LOMARIN__.invoke("plugin:window|close").catch(() => {}), 50); return true;`;

test("a launch while the running instance quits is not lost: it starts once that one has gone", async () => {
  await withApp({ settings: { keepInTray: false } }, async (app) => {
    await app.waitForMapState("IsViewable");
    const socket = join(app.env.XDG_RUNTIME_DIR, "app.lomarin.desktop.sock");
    assert.equal(existsSync(socket), true);
    await app.session.execute(CLOSE);
    // Quitting begins: from then on the instance takes no hand-over and its socket
    // goes. It is held there (stopped, still holding its lock) while a launch comes.
    await waitUntil("the instance to stop taking hand-overs", () => !existsSync(socket), {
      timeoutMs: 10000,
      intervalMs: 1,
    });
    try {
      process.kill(app.pid, "SIGSTOP");
    } catch {
      assert.fail("the instance ended before it could be held: it took hand-overs until its very end");
    }
    assert.equal(app.running(), true, "the instance ended before it could be held");
    const second = app.startProgram([]);
    try {
      await sleep(1500);
      assert.equal(second.child.exitCode, null, `the launch ended while the instance was quitting: ${second.output()}`);
      process.kill(app.pid, "SIGCONT");
      assert.equal(await app.waitForExit(10000), 0);
      const shown = await waitUntil(
        "the second launch's own window",
        async () => {
          if (second.child.exitCode !== null) return `ended with ${second.child.exitCode}: ${second.output()}`;
          return (await lomarinWindows(app.env, second.child.pid))[0];
        },
        { timeoutMs: 30000 },
      );
      assert.match(shown, /^\d+$/, `the second launch did not start: ${shown}`);
      assert.equal(second.child.exitCode, null, second.output());
    } finally {
      try {
        process.kill(app.pid, "SIGCONT");
      } catch {}
      await stopProgram(second.child);
    }
  });
});
