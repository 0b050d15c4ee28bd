// Connecting and checking a mailbox in the real program: the page's bridge calls mail_connect
// and mail_scan against a Dovecot on loopback and the stand-in vendor service. The password ends
// up in the keyring and nowhere in the program's files or logs; the findings end up at the service.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { App } from "./harness/app.mjs";
import { Dovecot } from "./harness/dovecot.mjs";
import { use_standin } from "./harness/standin.mjs";

const ACCOUNT = "mail.owner@example.com";
const ACCOUNT_PASSWORD = "violet tundra marble harbor";
const MAILBOX = "alice@example.net";
const MAILBOX_PASSWORD = "Alice-App-Pass-e2e-7Q";
const OAUTH_MAILBOX = "real.user@gmail.com";
const ACCESS = "ACCESS-e2e-token-must-stay-secret";
const REFRESH = ["REFRESH-e2e-one-must-stay-secret", "REFRESH-e2e-two-must-stay-secret"];

const standin = use_standin();
let dovecot;

before(async () => {
  dovecot = await Dovecot.start([
    { name: MAILBOX, password: MAILBOX_PASSWORD },
    { name: OAUTH_MAILBOX, password: ACCESS },
  ]);
});

after(() => {
  dovecot?.stop();
});

const standin_call = (method, path, body, token) => standin.call(method, path, body, token);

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

  const app = await App.start({ settings: { apiBaseUrl: standin.url }, launch: false });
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

// ---- a mail provider of the test's own, and a "browser" that follows its redirect ----

const b64url = (buffer) => Buffer.from(buffer).toString("base64url");

async function start_provider() {
  const challenges = new Map();
  const forms = [];
  let issued = 0;
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "GET" && url.pathname === "/auth") {
      const code = `code-${challenges.size + 1}`;
      challenges.set(code, url.searchParams.get("code_challenge"));
      const back = new URL(url.searchParams.get("redirect_uri"));
      back.searchParams.set("state", url.searchParams.get("state"));
      back.searchParams.set("code", code);
      res.writeHead(302, { location: back.href });
      res.end();
      return;
    }
    if (req.method === "POST" && url.pathname === "/token") {
      let body = "";
      for await (const chunk of req) body += chunk;
      const form = new URLSearchParams(body);
      forms.push(Object.fromEntries(form));
      const grant = form.get("grant_type");
      const ok =
        grant === "refresh_token" ||
        (grant === "authorization_code" &&
          challenges.get(form.get("code")) === b64url(createHash("sha256").update(form.get("code_verifier")).digest()));
      if (!ok) {
        res.writeHead(400, { "content-type": "application/json" });
        res.end('{"error":"invalid_grant"}');
        return;
      }
      const reply = { access_token: ACCESS, token_type: "Bearer", refresh_token: REFRESH[Math.min(issued, 1)] };
      issued += 1;
      if (grant === "authorization_code") {
        reply.id_token = `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify({ email: "Real.User@Gmail.com" }))}.x`;
      }
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(reply));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, forms, origin: `http://127.0.0.1:${server.address().port}` };
}

// The desktop's handler for web addresses, in the test's own folders: a script that fetches
// the address and follows its redirects, the way the user's browser would.
function install_fetching_browser(services) {
  const script = join(services.root, "fetch-browser.sh");
  writeFileSync(script, '#!/bin/sh\nexec curl -s -L --max-time 30 -o /dev/null "$1"\n');
  chmodSync(script, 0o755);
  const apps = join(services.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "lomarin-e2e-fetch.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fetch\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  mkdirSync(services.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    join(services.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=lomarin-e2e-fetch.desktop\nx-scheme-handler/https=lomarin-e2e-fetch.desktop\n",
  );
}

test("connect a Gmail mailbox with the browser sign-in and renew its token at the check", async () => {
  const provider = await start_provider();
  await standin_call("POST", "/__standin/users", { email: "oauth.owner@example.com", password: ACCOUNT_PASSWORD });
  dovecot.deliver(OAUTH_MAILBOX, message("Shop <hello@shop.example.com>", "Welcome to Shop"));
  const app = await App.start({ settings: { apiBaseUrl: standin.url }, launch: false });
  try {
    Object.assign(app.services.env, {
      SSL_CERT_FILE: dovecot.ca,
      LOMARIN_GOOGLE_CLIENT_ID: "e2e-client",
      LOMARIN_GOOGLE_AUTHORIZE_URL: `${provider.origin}/auth`,
      LOMARIN_GOOGLE_TOKEN_URL: `${provider.origin}/token`,
      LOMARIN_TEST_IMAP_SERVER: `127.0.0.1:${dovecot.port}`,
    });
    install_fetching_browser(app.services);
    await app.launch();
    await app.pageReady();
    const presets = await app.invoke("mail_presets");
    assert.deepEqual(presets.value.oauth, { google: true, microsoft: false });
    const login = await app.invoke("auth_login", { email: "oauth.owner@example.com", password: ACCOUNT_PASSWORD });
    assert.equal(login.ok, true, JSON.stringify(login));

    const connected = await app.invoke("mail_connect", {
      input: { provider: "gmail", address: "typed@gmail.com", method: "google", password: null, host: null, port: null },
    });
    assert.equal(connected.ok, true, JSON.stringify(connected));
    assert.equal(connected.value.address, OAUTH_MAILBOX);
    const entry = { service: "Lomarin", entry: `mail:${connected.value.id}` };
    assert.equal(await app.services.lookupSecret(entry), JSON.stringify({ provider: "google", refresh: REFRESH[0] }));
    assert.equal(provider.forms[0].redirect_uri.startsWith("http://127.0.0.1:"), true);

    const scan = await app.invoke("mail_scan", { mailboxId: connected.value.id });
    assert.equal(scan.ok, true, JSON.stringify(scan));
    assert.equal(scan.value.messages, 1);
    assert.equal(provider.forms[1].refresh_token, REFRESH[0]);
    assert.equal(await app.services.lookupSecret(entry), JSON.stringify({ provider: "google", refresh: REFRESH[1] }));

    for (const file of files_under(app.services.appDataDir)) {
      const text = readFileSync(file);
      for (const secret of [ACCESS, ...REFRESH]) assert.equal(text.includes(secret), false, `${secret} in ${file}`);
    }
  } finally {
    await app.stop();
    provider.server.close();
  }
});
