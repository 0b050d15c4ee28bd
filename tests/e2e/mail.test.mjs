// Connecting and checking a mailbox in the real program: the page's bridge calls mail_connect
// and mail_scan against a Dovecot on loopback and the stand-in vendor service. The password ends
// up in the keyring and nowhere in the program's files or logs; the findings end up at the service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { App } from "./harness/app.mjs";
import { Dovecot } from "./harness/dovecot.mjs";

const STANDIN = fileURLToPath(new URL("../../tools/standin/server.mjs", import.meta.url));
const ACCOUNT = "mail.owner@example.com";
const ACCOUNT_PASSWORD = "violet tundra marble harbor";
const MAILBOX = "alice@example.net";
const MAILBOX_PASSWORD = "Alice-App-Pass-e2e-7Q";

let standin;
let base = "";
let dovecot;

before(async () => {
  standin = spawn(process.execPath, [STANDIN, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: standin.stdout });
  base = await new Promise((resolve, reject) => {
    standin.once("exit", (code) => reject(new Error(`the stand-in service exited with ${code}`)));
    lines.on("line", (line) => {
      const record = JSON.parse(line);
      if (record.event === "standin.listening") resolve(record.url);
    });
  });
  dovecot = await Dovecot.start([{ name: MAILBOX, password: MAILBOX_PASSWORD }]);
});

after(() => {
  standin?.kill("SIGTERM");
  dovecot?.stop();
});

async function standin_call(method, path, body, token) {
  const headers = {};
  if (body) headers["content-type"] = "application/json";
  if (token) headers.authorization = `Bearer ${token}`;
  const response = await fetch(`${base}${path}`, { method, headers, body: body ? JSON.stringify(body) : undefined });
  return response.json();
}

function message(from, subject, extra = "") {
  return `From: ${from}\r\nTo: ${MAILBOX}\r\nSubject: ${subject}\r\nDate: Tue, 01 Jul 2025 10:00:00 +0200\r\n${extra}` +
    `Message-ID: <${Math.random().toString(36).slice(2)}@e2e>\r\n\r\nHello.\r\n`;
}

function files_under(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files_under(path) : [path];
  });
}

test("connect a mailbox with an app password, check it, and find the findings at the service", async () => {
  await standin_call("POST", "/__standin/users", { email: ACCOUNT, password: ACCOUNT_PASSWORD });
  dovecot.deliver(MAILBOX, message("Shop <hello@shop.example.com>", "Welcome to Shop"));
  dovecot.deliver(MAILBOX, message("News <news@letters.example.org>", "This week", "List-Unsubscribe: <mailto:x@y.z>\r\n"));
  dovecot.deliver(MAILBOX, message("Bank <alerts@bank.example.net>", "New sign-in to your account"));

  const app = await App.start({ settings: { apiBaseUrl: base }, launch: false });
  try {
    app.services.env.SSL_CERT_FILE = dovecot.ca;
    await app.launch();
    await app.pageReady();
    const login = await app.invoke("auth_login", { email: ACCOUNT, password: ACCOUNT_PASSWORD });
    assert.equal(login.ok, true, JSON.stringify(login));

    const input = {
      provider: "imap",
      address: " Alice@Example.NET ",
      method: "app_password",
      password: MAILBOX_PASSWORD,
      host: "127.0.0.1",
      port: dovecot.port,
    };
    const connected = await app.invoke("mail_connect", { input });
    assert.equal(connected.ok, true, JSON.stringify(connected));
    assert.equal(connected.value.address, MAILBOX);
    const id = connected.value.id;

    // The password is the mailbox's keyring entry.
    assert.equal(await app.services.lookupSecret({ service: "Lomarin", entry: `mail:${id}` }), MAILBOX_PASSWORD);

    // Two checks asked at once both finish; the second finds nothing new.
    const [first, second] = await Promise.all([
      app.invoke("mail_scan", { mailboxId: id }),
      app.invoke("mail_scan", { mailboxId: id }),
    ]);
    assert.equal(first.ok && second.ok, true, JSON.stringify([first, second]));
    const counts = [first.value.messages, second.value.messages].sort();
    assert.deepEqual(counts, [0, 3]);

    const local = await app.invoke("mail_local");
    assert.equal(local.ok, true);
    assert.equal(local.value.mailboxes.length, 1);
    assert.equal(local.value.mailboxes[0].lastError, null);
    assert.match(local.value.mailboxes[0].lastScanAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$/);

    // The service has the findings, aggregated by domain and kind.
    const grant = await standin_call("POST", "/v1/auth/login", { email: ACCOUNT, password: ACCOUNT_PASSWORD, client: "desktop" });
    const found = await standin_call("GET", "/v1/connections/findings", undefined, grant.accessToken);
    const kinds = found.findings.map((f) => `${f.domain}/${f.kind}`).sort();
    assert.deepEqual(kinds, ["example.com/account", "example.net/security_alert", "example.org/newsletter"]);

    // Nowhere on disk in the program's folders or in its logs.
    const files = files_under(app.services.appDataDir);
    assert.ok(files.some((f) => f.endsWith("mail.json")));
    assert.ok(files.some((f) => f.includes("logs")));
    for (const file of files) {
      assert.equal(readFileSync(file).includes(MAILBOX_PASSWORD), false, file);
    }
  } finally {
    await app.stop();
  }
});
