// The real program under test: started by WebKitWebDriver inside private services,
// observed through WebDriver (the page), the X server (the window) and its exit
// status, and stopped with everything it started.

import { spawn, execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { Services, sleep, waitUntil } from "./services.mjs";
import { Driver } from "./webdriver.mjs";

const execFileP = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));

export const PROGRAM =
  process.env.LOMARIN_BIN ??
  [join(here, "../../../build/test/lomarin"), join(here, "../../../build/test/src/lomarin")].find((p) => existsSync(p)) ??
  join(here, "../../../build/test/lomarin");
export const FRONTEND_DIST = process.env.LOMARIN_FRONTEND_DIST ?? join(here, "../../../frontend/dist");
export const OUTPUT_DIR = process.env.LOMARIN_E2E_OUTPUT ?? join(here, "../output");
const WRAPPER = join(here, "run-recorded.sh");

export const DEFAULT_SERVER = "https://api.lomarin.app";

export function settingsJson({ keepInTray = false, apiBaseUrl = DEFAULT_SERVER } = {}) {
  return JSON.stringify(
    {
      apiBaseUrl,
      motion: "system",
      keepInTray,
      notifications: { watch: true, canary: true, mailSecurity: true },
    },
    null,
    2,
  );
}

export class App {
  // Starts the services and, unless `launch` is false, the program through
  // WebKitWebDriver with `args`. `settings` (an object for settingsJson) is written
  // to "settings.json" before the launch.
  static async start({ args = [], settings, launch = true } = {}) {
    if (!existsSync(PROGRAM)) throw new Error(`${PROGRAM} is not built (make build-test)`);
    const app = new App();
    app.services = await new Services().start();
    try {
      if (settings) app.writeSettings(settings);
      if (launch) await app.launch(args);
    } catch (err) {
      await app.stop();
      throw err;
    }
    return app;
  }

  get env() {
    return this.services.env;
  }

  writeSettings(settings) {
    mkdirSync(this.services.appDataDir, { recursive: true });
    writeFileSync(join(this.services.appDataDir, "settings.json"), settingsJson(settings));
  }

  async launch(args = []) {
    this.record = join(this.services.root, "program");
    const env = { ...this.env, LOMARIN_E2E_PROGRAM: PROGRAM, LOMARIN_E2E_RECORD: this.record };
    this.driver = await new Driver(env).start();
    this.session = await this.driver.newSession(WRAPPER, args);
    await this.session.setScriptTimeout(30000);
    this.pid = await waitUntil("the program's process id", () => readIfExists(`${this.record}.pid`));
    this.pid = Number(this.pid.trim());
  }

  // The program's exit status once it has ended, else null.
  exitStatus() {
    const text = readIfExists(`${this.record}.exit`);
    return text === null ? null : Number(text.trim());
  }

  async waitForExit(timeoutMs = 10000) {
    await waitUntil("the program to end", () => this.exitStatus() !== null, { timeoutMs });
    return this.exitStatus();
  }

  running() {
    try {
      process.kill(this.pid, 0);
      return this.exitStatus() === null;
    } catch {
      return false;
    }
  }

  // ---- the page ----

  // Waits until the page has rendered into its root and its bridge is there.
  async pageReady() {
    return waitUntil("the page to render", () =>
      this.session.execute(
        `const root = document.getElementById("root");
         return !!(window.__LOMARIN__ && root && root.childElementCount > 0);`,
      ),
    );
  }

  invoke(name, args) {
    return this.session.invoke(name, args);
  }

  // ---- the window, as the X server sees it ----

  // X ids of the program's top-level windows titled "Lomarin" (GDK's input-only
  // group leader and the tray icon's small window carry the title too and are left out).
  async windowIds() {
    return lomarinWindows(this.env, this.pid);
  }

  async mainWindow() {
    return waitUntil("the window \"main\" to exist", async () => (await this.windowIds())[0]);
  }

  // "IsViewable", "IsUnMapped" or "IsUnviewable".
  async mapState() {
    const ids = await this.windowIds();
    if (ids.length === 0) return "Absent";
    const { stdout } = await execFileP("xwininfo", ["-id", ids[0]], { env: this.env });
    return /Map State:\s*(\w+)/.exec(stdout)?.[1] ?? "Unknown";
  }

  async waitForMapState(state, timeoutMs = 15000) {
    await waitUntil(`the window to be ${state}`, async () => (await this.mapState()) === state, { timeoutMs });
  }

  // True when the X input focus is on the main window or inside it.
  async hasInputFocus() {
    const main = Number(await this.mainWindow());
    const { stdout } = await execFileP("xdotool", ["getwindowfocus", "-f"], { env: this.env });
    let id = Number(stdout.trim());
    for (let depth = 0; depth < 16 && id; depth++) {
      if (id === main) return true;
      const tree = await execFileP("xwininfo", ["-id", String(id), "-children"], { env: this.env }).catch(() => null);
      const parent = tree && /Parent window id:\s*(0x[0-9a-f]+)/i.exec(tree.stdout);
      if (!parent) return false;
      id = Number(parent[1]);
    }
    return false;
  }

  // A picture of the whole X screen, saved under tests/e2e/output/.
  async screenshot(name) {
    mkdirSync(OUTPUT_DIR, { recursive: true });
    const file = join(OUTPUT_DIR, `${name}.png`);
    await execFileP("import", ["-window", "root", file], { env: this.env }).catch(() => {});
    return file;
  }

  // Runs the program directly (not through the driver) with the same services:
  // {code, signal, stdout, stderr}. `env` entries set to undefined are removed.
  runProgram(args, { env = {}, timeoutMs = 20000 } = {}) {
    const childEnv = { ...this.env, ...env };
    for (const [k, v] of Object.entries(env)) if (v === undefined) delete childEnv[k];
    return new Promise((resolve, reject) => {
      const child = spawn(PROGRAM, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"], detached: true });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid, "SIGKILL");
        } catch {}
        reject(new Error(`${PROGRAM} ${args.join(" ")} did not end within ${timeoutMs} ms\n${stderr}`));
      }, timeoutMs);
      child.on("error", reject);
      child.on("exit", (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout, stderr });
      });
    });
  }

  // Starts the program directly with the same services and does not wait for it:
  // {child, output()}; the caller ends it with stopProgram(child).
  startProgram(args) {
    const child = spawn(PROGRAM, args, { env: this.env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    child.on("error", () => {});
    return { child, output: () => output };
  }

  async stop() {
    if (this.session) await this.session.close();
    if (this.driver) await this.driver.stop();
    if (this.pid && this.running()) {
      try {
        process.kill(this.pid, "SIGKILL");
      } catch {}
      await sleep(100);
    }
    if (this.services) await this.services.stop();
  }
}

// Ends a program started by startProgram, with everything it started.
export async function stopProgram(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {}
  await ended;
}

// X ids of the top-level windows titled "Lomarin", of one process or of any.
export async function lomarinWindows(env, pid) {
  let ids;
  try {
    const args = pid ? ["search", "--pid", String(pid), "--name", "^Lomarin$"] : ["search", "--name", "^Lomarin$"];
    const { stdout } = await execFileP("xdotool", args, { env });
    ids = stdout.split(/\s+/).filter(Boolean);
  } catch (err) {
    if (err.code === 1) return [];
    throw err;
  }
  const windows = [];
  for (const id of ids) {
    const info = await execFileP("xwininfo", ["-id", id], { env }).catch(() => null);
    const text = info?.stdout ?? "";
    const width = Number(/Width:\s*(\d+)/.exec(text)?.[1] ?? 0);
    const height = Number(/Height:\s*(\d+)/.exec(text)?.[1] ?? 0);
    // The tray icon's fallback window (16x16) is titled "Lomarin" as well.
    if (/Class:\s*InputOutput/.test(text) && width >= 200 && height >= 200) windows.push(id);
  }
  return windows;
}

function readIfExists(path) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return null;
  }
}

// Runs `fn(app)` against a freshly started program and always stops everything.
export async function withApp(options, fn) {
  const app = await App.start(options);
  try {
    return await fn(app);
  } catch (err) {
    await app.screenshot(`failure-${Date.now()}`);
    throw err;
  } finally {
    await app.stop();
  }
}
