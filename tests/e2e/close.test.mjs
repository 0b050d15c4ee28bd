// Closing the window hides it while keepInTray is on, and otherwise ends the
// program with 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { sleep } from "./harness/services.mjs";
import { withApp, DEFAULT_SERVER } from "./harness/app.mjs";

// The page's close button, pressed just after this script has returned: when the
// program ends, neither the command's reply nor the script's would come back.
const CLOSE = `setTimeout(() => window.__LOMARIN__.invoke("plugin:window|close").catch(() => {}), 50); return true;`;

test("close with keepInTray on hides the window and the program keeps running", async () => {
  await withApp({ settings: { keepInTray: true } }, async (app) => {
    await app.waitForMapState("IsViewable");
    await app.session.execute(CLOSE);
    await app.waitForMapState("IsUnMapped");
    await sleep(1000);
    assert.equal(app.running(), true);
    assert.equal(await app.mapState(), "IsUnMapped");
    await app.screenshot("close-keep-in-tray");
  });
});

test("close with keepInTray off ends the program with 0", async () => {
  await withApp({ settings: { keepInTray: false } }, async (app) => {
    await app.waitForMapState("IsViewable");
    await app.session.execute(CLOSE);
    assert.equal(await app.waitForExit(10000), 0);
  });
});

test("keepInTray switched on by settings_update counts for the very next close", async () => {
  await withApp({ settings: { keepInTray: false } }, async (app) => {
    await app.waitForMapState("IsViewable");
    const updated = await app.invoke("settings_update", {
      settings: {
        apiBaseUrl: DEFAULT_SERVER,
        motion: "system",
        keepInTray: true,
        notifications: { watch: true, canary: true, mailSecurity: true },
      },
    });
    assert.equal(updated.ok, true, JSON.stringify(updated));
    await app.session.execute(CLOSE);
    await app.waitForMapState("IsUnMapped");
    await sleep(1000);
    assert.equal(app.running(), true);
  });
});
