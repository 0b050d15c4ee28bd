// The page is drawn without the GPU, so the program's own process never loads an
// OpenGL driver; the settings that keep GTK and WebKit from loading one at start-up
// are not passed on to the programs it starts later.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitUntil } from "./harness/services.mjs";
import { App } from "./harness/app.mjs";

const DRAWING_SETTINGS = ["GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"];
// The program keeps a value the user set; these tests are about the ones it sets.
for (const name of DRAWING_SETTINGS) delete process.env[name];

// Mesa's drivers and the compiler its software driver uses, and the other vendors' GL
// libraries: none of them belongs in the window's process.
const GL_DRIVER = /(_dri\.so|\/dri\/|libLLVM|libnvidia-glcore|libnvidia-eglcore)/;

// Makes a recorder the desktop's handler for web addresses: it writes the drawing
// settings it was started with (one "NAME=value" per line, "none" when it has none).
function installEnvironmentRecorder(services) {
  const recorder = join(services.root, "env-recorder.sh");
  const record = join(services.root, "handler-env.txt");
  const names = DRAWING_SETTINGS.join("|");
  writeFileSync(
    recorder,
    `#!/bin/sh\n{ env | grep -E '^(${names})=' || echo none; } > '${record}.part'\nmv '${record}.part' '${record}'\n`,
  );
  chmodSync(recorder, 0o755);
  const types = ["x-scheme-handler/http", "x-scheme-handler/https"];
  const apps = join(services.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "e2e-env-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=${types.join(";")};\nNoDisplay=true\n`,
  );
  const list = `[Default Applications]\n${types.map((t) => `${t}=e2e-env-recorder.desktop`).join("\n")}\n`;
  writeFileSync(join(services.env.XDG_CONFIG_HOME, "mimeapps.list"), list);
  writeFileSync(join(apps, "mimeapps.list"), list);
  return () => {
    try {
      return readFileSync(record, "utf8").split("\n").filter(Boolean);
    } catch {
      return null;
    }
  };
}

test("the window's process draws the page without loading an OpenGL driver", async () => {
  const app = await App.start();
  try {
    await app.mainWindow();
    await app.pageReady();
    await app.waitForMapState("IsViewable");
    const maps = readFileSync(`/proc/${app.pid}/maps`, "utf8");
    const drivers = [...new Set(maps.split("\n").filter((l) => GL_DRIVER.test(l)).map((l) => l.split(/\s+/).pop()))];
    assert.deepEqual(drivers, []);
    await app.screenshot("drawing-without-gl");
  } finally {
    await app.stop();
  }
});

test("a program started from the page does not inherit the drawing settings", async () => {
  const app = await App.start({ launch: false });
  try {
    const recorded = installEnvironmentRecorder(app.services);
    await app.launch();
    await app.pageReady();
    const reply = await app.invoke("plugin:opener|open_url", { url: "https://example.com/e2e-drawing" });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const lines = await waitUntil("the handler to record its environment", () => recorded());
    assert.deepEqual(lines, ["none"]);
  } finally {
    await app.stop();
  }
});
