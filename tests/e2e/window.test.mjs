// The window "main" is created hidden and shown by the page's app_ready, except
// when the program was started minimized while keepInTray is on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sleep } from "./harness/services.mjs";
import { withApp } from "./harness/app.mjs";

const cases = [
  { name: "shown after app_ready", keepInTray: false, args: [], shown: true },
  { name: "shown after app_ready with keepInTray on", keepInTray: true, args: [], shown: true },
  { name: "--minimized is ignored while keepInTray is off", keepInTray: false, args: ["--minimized"], shown: true },
  { name: "hidden when started --minimized with keepInTray on", keepInTray: true, args: ["--minimized"], shown: false },
];

for (const c of cases) {
  test(c.name, async () => {
    await withApp({ settings: { keepInTray: c.keepInTray }, args: c.args }, async (app) => {
      await app.mainWindow();
      await app.pageReady();
      if (c.shown) {
        await app.waitForMapState("IsViewable");
        assert.equal(await app.hasInputFocus(), true, "the shown window has the keyboard focus");
        await app.screenshot(`window-${c.args.join("") || "plain"}-${c.keepInTray ? "tray" : "notray"}`);
        return;
      }
      // The page has rendered and sent app_ready on mount; the window must stay hidden,
      // also when app_ready comes again.
      const seen = new Set();
      for (let i = 0; i < 40; i++) {
        seen.add(await app.mapState());
        await sleep(25);
      }
      const again = await app.invoke("app_ready");
      assert.deepEqual(again, { ok: true, value: null });
      await sleep(500);
      seen.add(await app.mapState());
      assert.deepEqual([...seen], ["IsUnMapped"]);
      assert.equal(app.running(), true);
      await app.screenshot("window-minimized");
    });
  });
}

test("app_ready shows the window again after it was hidden", async () => {
  await withApp({ settings: { keepInTray: true } }, async (app) => {
    await app.waitForMapState("IsViewable");
    const closed = await app.invoke("plugin:window|close");
    assert.equal(closed.ok, true, JSON.stringify(closed));
    await app.waitForMapState("IsUnMapped");
    assert.deepEqual(await app.invoke("app_ready"), { ok: true, value: null });
    await app.waitForMapState("IsViewable");
  });
});
