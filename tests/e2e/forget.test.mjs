// "--forget-this-pc" deletes the stored refresh token of the server in force, and
// nothing else of other servers; it needs no display, shows no window and ends with 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withApp } from "./harness/app.mjs";
import { waitUntil } from "./harness/services.mjs";

// The page's close button with keepInTray off quits the program; pressed just after
// this script has returned, since no reply comes back from a program that ends.
const CLOSE = `setTimeout(() => window.__LOMARIN__.invoke("plugin:window|close").catch(() => {}), 50); return true;`;

const entry = (name) => ({ service: "Lomarin", entry: name });
const DEFAULT_ENTRY = "refresh:api.lomarin.app:443";
const OTHER_ENTRY = "refresh:other.example:8443";

const cases = [
  { name: "no settings file: the built-in server's entry", settings: undefined, args: ["--forget-this-pc"], gone: DEFAULT_ENTRY, kept: OTHER_ENTRY },
  { name: "another server in settings.json: that server's entry", settings: { apiBaseUrl: "https://other.example:8443" }, args: ["--forget-this-pc"], gone: OTHER_ENTRY, kept: DEFAULT_ENTRY },
  { name: "together with --minimized, the forget run wins", settings: undefined, args: ["--minimized", "--forget-this-pc"], gone: DEFAULT_ENTRY, kept: OTHER_ENTRY },
];

for (const c of cases) {
  test(`forget this PC: ${c.name}`, async () => {
    await withApp({ launch: false, settings: c.settings }, async (app) => {
      await app.services.storeSecret(entry(DEFAULT_ENTRY), "token-default");
      await app.services.storeSecret(entry(OTHER_ENTRY), "token-other");
      const hadFolder = existsSync(app.services.appDataDir);

      // No display at all: a run that tried to open a window could not succeed.
      const run = await app.runProgram(c.args, { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
      assert.equal(run.code, 0, `${run.signal ?? ""} ${run.stderr}`);
      assert.equal(await app.services.lookupSecret(entry(c.gone)), null);
      assert.equal(await app.services.lookupSecret(entry(c.kept)), c.kept === DEFAULT_ENTRY ? "token-default" : "token-other");
      assert.equal(existsSync(app.services.appDataDir), hadFolder, "the forget run created the data folder");
    });
  });
}

test("forget this PC while the program runs: the running window stays", async () => {
  await withApp({}, async (app) => {
    await app.waitForMapState("IsViewable");
    await app.services.storeSecret(entry(DEFAULT_ENTRY), "token-default");
    const run = await app.runProgram(["--forget-this-pc"]);
    assert.equal(run.code, 0, run.stderr);
    assert.equal(await app.services.lookupSecret(entry(DEFAULT_ENTRY)), null);
    assert.equal(await app.mapState(), "IsViewable");
    assert.equal(app.running(), true);
  });
});

test("forget this PC: every stored mailbox, its secret and its record, goes too", async () => {
  await withApp({ launch: false }, async (app) => {
    const record = (id) => ({ id, owner: "u-1", address: `${id}@example.org`, provider: "gmx", method: "app_password", host: "imap.gmx.net", port: 993 });
    mkdirSync(app.services.appDataDir, { recursive: true });
    const mailFile = join(app.services.appDataDir, "mail.json");
    writeFileSync(mailFile, JSON.stringify([record("mb-1"), record("mb-2")]));
    await app.services.storeSecret(entry("mail:mb-1"), "app password one");
    await app.services.storeSecret(entry("mail:mb-2"), "app password two");

    const run = await app.runProgram(["--forget-this-pc"], { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    assert.equal(run.code, 0, `${run.signal ?? ""} ${run.stderr}`);
    assert.equal(await app.services.lookupSecret(entry("mail:mb-1")), null);
    assert.equal(await app.services.lookupSecret(entry("mail:mb-2")), null);
    assert.equal(readFileSync(mailFile, "utf8"), "[]");
  });
});

test("forget this PC: mailbox secrets and files go even when mail.json cannot be read", async () => {
  await withApp({ launch: false }, async (app) => {
    mkdirSync(app.services.appDataDir, { recursive: true });
    const mailFile = join(app.services.appDataDir, "mail.json");
    const unreadable = '[{"id": "mb-1", "owner": "u-1"';  // cut short
    writeFileSync(mailFile, unreadable);
    // A copy kept aside from an earlier unreadable file, with an address in it.
    const keptFile = join(app.services.appDataDir, "mail.json.unreadable-20250304T050607Z");
    writeFileSync(keptFile, '[{"id": "mb-0", "address": "old@example.org"');
    await app.services.storeSecret(entry("mail:mb-1"), "app password one");
    // A chunked secret: its header and its pieces are entries of their own.
    await app.services.storeSecret(entry("mail:mb-2"), "lomarin-chunked:v1:a:2");
    await app.services.storeSecret(entry("mail:mb-2#a1"), "refresh token, first half");
    await app.services.storeSecret(entry("mail:mb-2#a2"), "refresh token, second half");
    await app.services.storeSecret(entry(OTHER_ENTRY), "token-other");

    const run = await app.runProgram(["--forget-this-pc"], { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    assert.equal(run.code, 0, `${run.signal ?? ""} ${run.stderr}`);
    for (const name of ["mail:mb-1", "mail:mb-2", "mail:mb-2#a1", "mail:mb-2#a2"]) {
      assert.equal(await app.services.lookupSecret(entry(name)), null, name);
    }
    assert.equal(await app.services.lookupSecret(entry(OTHER_ENTRY)), "token-other");
    // No file that may hold a mailbox record is left.
    assert.equal(existsSync(mailFile), false, "the unreadable mail.json is still there");
    assert.equal(existsSync(keptFile), false, "the kept-aside copy is still there");
  });
});

// Every file under `dir` whose bytes hold `text` (as UTF-8 or UTF-16, as WebKit may keep it).
function filesHolding(dir, text) {
  const needles = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  const found = [];
  const walk = (d) => {
    if (!existsSync(d)) return;
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && needles.some((n) => readFileSync(p).includes(n))) found.push(p);
    }
  };
  walk(dir);
  return found;
}

// The page keeps the last address that signed in in its local storage; WebKit writes
// it under the program's data folder. Only the page removes it, and the forget run
// loads no page: the run deletes WebKit's folders instead.
test("forget this PC: the page's stored data and caches go, with the remembered sign-in address", async () => {
  const address = "remembered.person@example.org";
  await withApp({ settings: { keepInTray: false } }, async (app) => {
    await app.pageReady();
    await app.session.execute(`window.localStorage.setItem("lomarin.lastEmail", ${JSON.stringify(address)}); return true;`);
    const dataHome = app.env.XDG_DATA_HOME;
    const cacheHome = app.env.XDG_CACHE_HOME;
    const held = await waitUntil("WebKit to write the page's storage", () => filesHolding(dataHome, address).length > 0, {
      timeoutMs: 20000,
    }).catch(() => false);
    assert.ok(held, "the address never reached the disk: the test would show nothing");
    await app.session.execute(CLOSE);
    assert.equal(await app.waitForExit(10000), 0);
    assert.ok(filesHolding(dataHome, address).every((p) => p.startsWith(join(app.services.appDataDir, "webview"))));
    assert.equal(existsSync(join(cacheHome, "app.lomarin.desktop", "webview")), true, "WebKit's cache folder is elsewhere");
    const settings = readFileSync(join(app.services.appDataDir, "settings.json"), "utf8");

    const run = await app.runProgram(["--forget-this-pc"], { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    assert.equal(run.code, 0, `${run.signal ?? ""} ${run.stderr}`);
    assert.deepEqual([...filesHolding(dataHome, address), ...filesHolding(cacheHome, address)], []);
    assert.equal(existsSync(join(app.services.appDataDir, "webview")), false, "the page's data folder stayed");
    assert.equal(existsSync(join(cacheHome, "app.lomarin.desktop", "webview")), false, "the page's cache folder stayed");
    assert.equal(readFileSync(join(app.services.appDataDir, "settings.json"), "utf8"), settings, "the settings changed");
  });
});
