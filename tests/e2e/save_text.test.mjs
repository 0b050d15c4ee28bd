// save_text in the real program: the GTK Save dialog opens with the kind's file
// name, the user types where to save, and the text lands there byte for byte; the
// log records the kind only. Cancelling replies null and writes nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { sleep, waitUntil } from "./harness/services.mjs";
import { lomarinWindows, withApp } from "./harness/app.mjs";

const execFileP = promisify(execFile);

const CODES = "Lomarin backup codes\n\n1. 4F7K-Q2XM\n2. 9RTA-H3ZC\n3. ü-€-日本\n";

// The Save dialog: a second top-level window of the program besides "main".
async function dialogWindow(app) {
  const main = await app.mainWindow();
  return waitUntil("the Save dialog to open", async () =>
    (await lomarinWindows(app.env, app.pid)).find((id) => id !== main),
  );
}

// Types into the dialog, which holds the keyboard focus while it is open.
async function typeIntoDialog(app, keys) {
  await sleep(300);
  for (const step of keys) {
    if (step.type !== undefined) await execFileP("xdotool", ["type", "--delay", "20", step.type], { env: app.env });
    if (step.key !== undefined) await execFileP("xdotool", ["key", step.key], { env: app.env });
    await sleep(150);
  }
}

function logLines(app) {
  const dir = join(app.services.appDataDir, "logs");
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((f) => readFileSync(join(dir, f), "utf8").split("\n").filter(Boolean));
}

test("saving backup codes through the real Save dialog", async () => {
  await withApp({}, async (app) => {
    await app.waitForMapState("IsViewable");
    await app.pageReady();
    const folder = join(app.services.root, "home", "saved");
    mkdirSync(folder, { recursive: true });
    const target = join(folder, "lomarin-backup-codes.txt");

    const reply = app.invoke("save_text", { kind: "backup-codes", contents: CODES, date: "2025-01-31" });
    await dialogWindow(app);
    await app.screenshot("save-text-dialog");
    // Put the folder in front of the suggested name and confirm.
    await typeIntoDialog(app, [{ key: "Home" }, { type: `${folder}/` }, { key: "Return" }]);

    const answer = await reply;
    assert.deepEqual(answer, { ok: true, value: target });
    assert.equal(readFileSync(target, "utf8"), CODES);
    assert.deepEqual(readdirSync(folder), ["lomarin-backup-codes.txt"], "no temporary file is left beside the saved one");

    const saved = await waitUntil("the file.saved event in the log", () =>
      logLines(app).find((line) => line.includes('"file.saved"')),
    );
    assert.deepEqual(JSON.parse(saved).fields, { event: "file.saved", kind: "BackupCodes" });
    for (const line of logLines(app)) {
      assert.ok(!line.includes("saved/") && !line.includes("4F7K"), `path or contents logged: ${line}`);
    }
  });
});

test("cancelling the Save dialog replies null and writes nothing", async () => {
  await withApp({}, async (app) => {
    await app.waitForMapState("IsViewable");
    await app.pageReady();
    const reply = app.invoke("save_text", { kind: "data-export", contents: "{}", date: "2025-01-31" });
    await dialogWindow(app);
    await typeIntoDialog(app, [{ key: "Escape" }]);
    assert.deepEqual(await reply, { ok: true, value: null });
    await sleep(500);
    assert.equal(logLines(app).some((line) => line.includes('"file.saved"')), false);
  });
});
