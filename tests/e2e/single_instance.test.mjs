// A second launch hands over to the running instance, which brings its window
// forward; the second process ends with 0 and shows nothing of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { lomarinWindows, withApp } from "./harness/app.mjs";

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
