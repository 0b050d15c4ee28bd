// The services the real program needs under test, each started here and stopped
// here: a private X display (Xvfb, no TCP), a private D-Bus session bus with an
// unlocked gnome-keyring (Secret Service only), all under a fresh temporary HOME and
// XDG folders. Every service runs in its own process group, which stop() ends.

import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { promisify } from "node:util";

const execFileP = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitUntil(what, fn, { timeoutMs = 15000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
    }
    await sleep(intervalMs);
  }
}

// A child in its own process group, so that stopping it also stops whatever it started.
export function spawnGroup(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, ...options });
  child.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  child.on("error", () => {});
  return child;
}

export async function stopGroup(child, { graceMs = 2000 } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) {
    // The leader is gone, but members of its group may live on.
    if (child?.pid) killGroup(child.pid, "SIGKILL");
    return;
  }
  killGroup(child.pid, "SIGTERM");
  const done = await Promise.race([child.exited.then(() => true), sleep(graceMs).then(() => false)]);
  killGroup(child.pid, "SIGKILL");
  if (!done) await Promise.race([child.exited, sleep(graceMs)]);
}

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // already gone
  }
}

function readFirstLine(stream, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    let buffered = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), timeoutMs);
    const onData = (chunk) => {
      buffered += chunk.toString();
      const nl = buffered.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        stream.off("data", onData);
        resolve(buffered.slice(0, nl).trim());
      }
    };
    stream.on("data", onData);
    stream.once("end", () => reject(new Error(`${what} ended before it started`)));
  });
}

export class Services {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), "lomarin-e2e-"));
    this.children = [];
    this.env = {};
  }

  async start({ display = true, keyring = true } = {}) {
    const dirs = {
      HOME: join(this.root, "home"),
      XDG_DATA_HOME: join(this.root, "data"),
      XDG_CONFIG_HOME: join(this.root, "config"),
      XDG_CACHE_HOME: join(this.root, "cache"),
      XDG_STATE_HOME: join(this.root, "state"),
      XDG_RUNTIME_DIR: join(this.root, "runtime"),
    };
    for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
    chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);

    const env = { ...process.env, ...dirs, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11", LANG: "C.UTF-8" };
    // Nothing of the caller's desktop may leak in.
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                        "SSH_AUTH_SOCK", "WEBKIT_INSPECTOR_SERVER", "XAUTHORITY"]) {
      delete env[name];
    }
    this.env = env;

    if (display) {
      // -displayfd picks a free display number and writes it once the server listens.
      const xvfb = spawnGroup("Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"], {
        env,
        stdio: ["ignore", "pipe", "ignore"],
      });
      this.children.push(xvfb);
      const number = await readFirstLine(xvfb.stdout, "Xvfb");
      env.DISPLAY = `:${number}`;
    }

    const bus = spawnGroup("dbus-daemon", ["--session", "--nofork", "--nosyslog", "--print-address=1"], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.children.push(bus);
    env.DBUS_SESSION_BUS_ADDRESS = await readFirstLine(bus.stdout, "dbus-daemon");

    if (keyring) {
      // A fresh keyring under this run's HOME, unlocked with a throw-away password.
      const daemon = spawnGroup("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
        env,
        stdio: ["pipe", "ignore", "ignore"],
      });
      this.children.push(daemon);
      daemon.stdin.end(randomBytes(12).toString("hex"));
      await waitUntil("the Secret Service on the session bus", async () => {
        const { stdout } = await execFileP(
          "dbus-send",
          ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
          { env },
        );
        return stdout.includes("boolean true");
      });
    }
    return this;
  }

  get appDataDir() {
    return join(this.env.XDG_DATA_HOME, "app.lomarin.desktop");
  }

  async stop() {
    for (const child of this.children.reverse()) await stopGroup(child);
    this.children = [];
    rmSync(this.root, { recursive: true, force: true });
  }

  // ---- the keyring through secret-tool ----

  async storeSecret(attributes, value) {
    const args = ["store", "--label", "lomarin-e2e"];
    for (const [k, v] of Object.entries(attributes)) args.push(k, v);
    await new Promise((resolve, reject) => {
      const child = spawn("secret-tool", args, { env: this.env, stdio: ["pipe", "ignore", "pipe"] });
      let err = "";
      child.stderr.on("data", (d) => (err += d));
      child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool store: ${err}`))));
      child.stdin.end(value);
    });
  }

  // The value, or null when there is no such entry.
  async lookupSecret(attributes) {
    const args = ["lookup"];
    for (const [k, v] of Object.entries(attributes)) args.push(k, v);
    try {
      const { stdout } = await execFileP("secret-tool", args, { env: this.env });
      return stdout;
    } catch (err) {
      if (err.code === 1 && !err.stderr) return null;
      throw err;
    }
  }
}
