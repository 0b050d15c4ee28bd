// Plugin commands outside the capability, and opener addresses outside its scope,
// are refused; what is granted works.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sleep } from "./harness/services.mjs";
import { App } from "./harness/app.mjs";

// Makes a recorder the desktop's default handler for the schemes below, so that an
// address the program hands to the desktop is written to a file instead of opened.
function installRecordingHandler(services) {
  const recorder = join(services.root, "open-recorder.sh");
  const record = join(services.root, "opened.txt");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  chmodSync(recorder, 0o755);
  const types = ["http", "https", "mailto", "tel", "ftp", "javascript", "sms", "file"].map((s) => `x-scheme-handler/${s}`);
  types.push("text/plain", "inode/directory", "application/octet-stream");
  const apps = join(services.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "e2e-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=${types.join(";")};\nNoDisplay=true\n`,
  );
  const list = `[Default Applications]\n${types.map((t) => `${t}=e2e-recorder.desktop`).join("\n")}\n`;
  writeFileSync(join(services.env.XDG_CONFIG_HOME, "mimeapps.list"), list);
  writeFileSync(join(apps, "mimeapps.list"), list);
  return () => {
    try {
      return readFileSync(record, "utf8").split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
}

test("commands outside the capability and addresses outside the opener's scope are refused", async () => {
  const app = await App.start({ launch: false });
  try {
    const opened = installRecordingHandler(app.services);
    await app.launch();
    await app.pageReady();

    const granted = await app.invoke("plugin:window|is_maximized");
    assert.deepEqual(granted, { ok: true, value: false });

    for (const command of [
      "plugin:window|maximize",
      "plugin:window|set_title",
      "plugin:window|hide",
      "plugin:webview|print",
      "plugin:tray|new",
      "plugin:path|resolve_directory",
      "plugin:opener|open_path",
      "plugin:shell|execute",
    ]) {
      const reply = await app.invoke(command, { value: "x", title: "x", path: "/etc/passwd" });
      assert.equal(reply.ok, false, `${command} was allowed: ${JSON.stringify(reply)}`);
    }
    // The refused maximise did nothing.
    assert.deepEqual(await app.invoke("plugin:window|is_maximized"), { ok: true, value: false });
    assert.equal(await app.session.title(), "Lomarin");

    const refused = ["tel:+15551234", "file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)", "sms:+1555"];
    for (const url of refused) {
      const reply = await app.invoke("plugin:opener|open_url", { url });
      assert.equal(reply.ok, false, `${url} was opened: ${JSON.stringify(reply)}`);
    }
    const allowed = ["https://example.com/e2e", "http://example.com/e2e", "mailto:someone@example.com"];
    for (const url of allowed) {
      const reply = await app.invoke("plugin:opener|open_url", { url });
      assert.equal(reply.ok, true, `${url} was refused: ${JSON.stringify(reply)}`);
    }
    await sleep(1500);
    assert.deepEqual(opened().sort(), [...allowed].sort());
  } finally {
    await app.stop();
  }
});
