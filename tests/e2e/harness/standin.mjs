// The stand-in vendor service for real-program tests: a child process on the loopback
// interface, on a port the system picks, started by a test file and stopped after it.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

const SERVER = fileURLToPath(new URL("../../../tools/standin/server.mjs", import.meta.url));

/**
 * Starts the service and resolves once it listens: { url, demo, call, stop }. With `demo`
 * it also waits for the demo account, whose e-mail and password are in `demo`.
 */
export async function start_standin({ demo = false } = {}) {
  const child = spawn(process.execPath, [SERVER, "--port", "0", ...(demo ? ["--demo"] : [])], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const started = await new Promise((resolve, reject) => {
    let url;
    child.once("exit", (code) => reject(new Error(`the stand-in service exited with ${code}`)));
    lines.on("line", (line) => {
      const record = JSON.parse(line);
      if (record.event === "standin.listening") {
        url = record.url;
        if (!demo) resolve({ url, demo: null });
      }
      if (demo && record.event === "standin.demo_account") resolve({ url, demo: record });
    });
  });
  return {
    ...started,
    /** One JSON request to the service (a test route or an API route with a bearer token). */
    async call(method, path, body, token) {
      const headers = {};
      if (body) headers["content-type"] = "application/json";
      if (token) headers.authorization = `Bearer ${token}`;
      const response = await fetch(`${started.url}${path}`, {
        method,
        headers,
        body: body ? JSON.stringify(body) : undefined,
      });
      return response.json();
    },
    stop() {
      child.kill("SIGTERM");
    },
  };
}

/**
 * Starts the service before a test file's tests and stops it after them. The object it
 * returns gets the service's url, demo, call and stop once the service has started.
 */
export function use_standin(options) {
  const handle = {};
  before(async () => Object.assign(handle, await start_standin(options)));
  after(() => handle.stop?.());
  return handle;
}
