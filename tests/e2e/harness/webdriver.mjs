// A small W3C WebDriver client over fetch, and Debian's WebKitWebDriver on loopback.

import { createServer } from "node:net";
import { spawnGroup, stopGroup, waitUntil } from "./services.mjs";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

export class Driver {
  constructor(env) {
    this.env = env;
  }

  async start() {
    this.port = await freePort();
    // "local" binds the loopback address only.
    this.process = spawnGroup("WebKitWebDriver", [`--port=${this.port}`, "--host=local"], {
      env: this.env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.stderr = "";
    this.process.stderr.on("data", (d) => (this.stderr += d));
    this.base = `http://127.0.0.1:${this.port}`;
    await waitUntil("WebKitWebDriver", async () => (await fetch(`${this.base}/status`)).ok, { timeoutMs: 10000 });
    return this;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`WebDriver answered ${response.status} with no JSON: ${text.slice(0, 200)}`);
    }
    if (!response.ok) throw new WebDriverError(response.status, json.value);
    return json.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args },
        },
      },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    await stopGroup(this.process);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  request(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  // Runs `script` (a function body) in the page; `arguments` are the given args.
  execute(script, ...args) {
    return this.request("POST", "/execute/sync", { script, args });
  }

  // Runs `script` in the page; it finishes by calling the last argument.
  executeAsync(script, ...args) {
    return this.request("POST", "/execute/async", { script, args });
  }

  // Calls a command through the page's bridge: {ok, value} or {ok: false, error}.
  invoke(name, args = {}) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__LOMARIN__.invoke(name, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: error === undefined ? null : error }));`,
      name,
      args,
    );
  }

  setScriptTimeout(ms) {
    return this.request("POST", "/timeouts", { script: ms });
  }

  async screenshot() {
    return Buffer.from(await this.request("GET", "/screenshot"), "base64");
  }

  title() {
    return this.request("GET", "/title");
  }

  url() {
    return this.request("GET", "/url");
  }

  async close() {
    try {
      await this.request("DELETE", "");
    } catch {
      // the program may already be gone
    }
  }
}
