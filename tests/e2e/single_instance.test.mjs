// A second launch hands over to the running instance, which brings its window
// forward; the second process ends with 0 and shows nothing of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { lomarinWindows, stopProgram, withApp } from "./harness/app.mjs";
import { waitUntil } from "./harness/services.mjs";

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
    await app.session.execute(CLOSE);
    // Quitting hides the window at once and ends the process a moment later.
    await waitUntil("the quit to begin", async () => (await app.mapState()) !== "IsViewable", { timeoutMs: 10000 });
    const second = app.startProgram([]);
    try {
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
      await stopProgram(second.child);
    }
  });
});
