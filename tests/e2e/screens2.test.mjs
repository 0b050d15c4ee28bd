// Watch, Relay and Settings in the real program against the stand-in vendor service: Watch
// alerts reach the desktop's notification service on the private session bus, a relay connection
// file is written with mode 0600 and its exact text (and a failed write leaves no connection on
// the server), the data export and the backup codes go through the real Save dialog, two-step
// sign-in is turned on with a code computed from the QR secret and a backup code signs in, and
// starting with the desktop writes the autostart entry.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createPrivateKey, createPublicKey } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { lomarinWindows, withApp } from "./harness/app.mjs";
import { sleep, waitUntil } from "./harness/services.mjs";
import { totp_now } from "../../tools/standin/totp.mjs";
import { use_standin } from "./harness/standin.mjs";
import { PAGE_HELPERS, click, fill, see, until } from "./harness/page.mjs";

const execFileP = promisify(execFile);
const qrcode = createRequire(fileURLToPath(new URL("../../frontend/package.json", import.meta.url)))("qrcode-generator");
const NOTIFICATION_DAEMON = fileURLToPath(new URL("./harness/notification_daemon.py", import.meta.url));
const PASSWORD = "violet tundra marble harbor";

const standin = use_standin();

const standin_call = (method, path, body) => standin.call(method, path, body);

// ---- driving the page by labels, button names and visible texts ----

async function go(app, hash, heading) {
  await app.session.execute("window.location.hash = arguments[0];", hash);
  await until(app, `the heading "${heading}"`, `return [...document.querySelectorAll("h1")].some((h) => h.textContent === arguments[0]);`, heading);
}

async function sign_in(app, email, password = PASSWORD) {
  await fill(app, "Email", email);
  await fill(app, "Password", password);
  await click(app, "Sign in");
}

const signed_in = (app) => until(app, "the signed-in shell", `return !!document.querySelector('nav[aria-label="Main"]');`);

// ---- the real Save dialog ----

async function save_through_dialog(app, folder) {
  const main = await app.mainWindow();
  await waitUntil("the Save dialog to open", async () => (await lomarinWindows(app.env, app.pid)).find((id) => id !== main));
  await sleep(400);
  await execFileP("xdotool", ["key", "Home"], { env: app.env });
  await execFileP("xdotool", ["type", "--delay", "20", `${folder}/`], { env: app.env });
  await sleep(150);
  await execFileP("xdotool", ["key", "Return"], { env: app.env });
}

/** The public key (standard Base64) of a WireGuard private key (standard Base64). */
function wireguard_public_key(private_base64) {
  const raw = Buffer.from(private_base64, "base64");
  const der = Buffer.concat([Buffer.from("302e020100300506032b656e04220420", "hex"), raw]);
  const key = createPublicKey(createPrivateKey({ key: der, format: "der", type: "pkcs8" }));
  return key.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");
}

test("Watch alerts on the desktop, a relay connection file, the data export and start with the desktop", async () => {
  const email = "watch.relay@example.com";
  await standin_call("POST", "/__standin/users", { email, password: PASSWORD, demo: true });
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    const folder = join(app.services.root, "home", "saved");
    mkdirSync(folder, { recursive: true });

    // The desktop's notification service on this run's private session bus, recording what it shows.
    const monitor = spawn("/usr/bin/python3", [NOTIFICATION_DAEMON], { env: app.env, stdio: ["ignore", "pipe", "inherit"] });
    const shown = [];
    let ready = false;
    createInterface({ input: monitor.stdout }).on("line", (line) => {
      const record = JSON.parse(line);
      if (record.ready) ready = true;
      else shown.push(record);
    });
    try {
      await waitUntil("the notification service on the bus", () => ready);
      await sign_in(app, email);
      await signed_in(app);

      // ---- Watch: off, on again, then a new event becomes a desktop notification.
      await go(app, "#/watch", "Watch");
      await see(app, "Your Reddit now links to your work site");
      const radio = (name) =>
        app.session.execute(`[...document.querySelectorAll("[role=radio]")].find((r) => r.textContent === arguments[0]).click();`, name);
      await radio("Off");
      await see(app, "Monitoring is off.");
      await radio("On");
      await see(app, "Next scan in");
      await app.screenshot("screens2-program-watch");
      await standin_call("POST", "/__standin/watch-event", { email, title: "New account found: ren on Codeberg" });
      await click(app, "Scan now");
      await see(app, "New account found: ren on Codeberg");
      await waitUntil("the notification on the desktop", () => shown.length > 0, { timeoutMs: 15000 });
      assert.deepEqual(shown, [{ app: "Lomarin", summary: "Lomarin Watch", body: "New account found: ren on Codeberg" }]);

      // ---- Relay: a connection file with mode 0600 and its exact text.
      await go(app, "#/relay", "Relay and routes");
      await fill(app, "Name for this connection", "My Laptop!");
      await click(app, "Create connection");
      await save_through_dialog(app, folder);
      await see(app, "Saved your connection file.");
      const file = join(folder, "lomarin-my-laptop.conf");
      assert.equal(statSync(file).mode & 0o777, 0o600);
      const text = readFileSync(file, "utf8");
      const server = await standin_call("GET", "/__standin/relay-server");
      const private_key = /^PrivateKey = ([A-Za-z0-9+/]{43}=)$/mu.exec(text)?.[1];
      assert.ok(private_key, text);
      assert.equal(
        text,
        `[Interface]\nPrivateKey = ${private_key}\nAddress = 10.64.0.3/32\nDNS = 10.64.0.1\n\n[Peer]\n` +
          `PublicKey = ${server.publicKey}\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = ${server.endpoint}\nPersistentKeepalive = 25\n`,
      );
      const { peers } = await standin_call("GET", `/__standin/relay-peers?email=${email}`);
      assert.deepEqual(peers.map((p) => p.label), ["Phone", "My Laptop!"]);
      assert.equal(peers[1].clientPublicKey, wireguard_public_key(private_key), "the file's key belongs to the connection");
      await see(app, "10.64.0.3, created");
      await app.screenshot("screens2-program-relay");

      // A file this PC cannot write: the server's new connection is revoked again.
      await standin_call("POST", "/__standin/relay", { breakNextConfig: true });
      await fill(app, "Name for this connection", "Broken");
      await click(app, "Create connection");
      await save_through_dialog(app, folder);
      await until(app, "the write error", `return !!document.querySelector("[role=alert]");`);
      await waitUntil("the broken connection to be revoked", async () => {
        const answer = await standin_call("GET", `/__standin/relay-peers?email=${email}`);
        return answer.peers.length === 2;
      });
      assert.equal(existsSync(join(folder, "lomarin-broken.conf")), false);
      const listed = await app.session.execute(`return document.querySelector('[aria-label="Your connections"]').innerText;`);
      assert.ok(!listed.includes("Broken"), listed);

      // ---- Export: one file through the Save dialog, with a failing source marked.
      await standin_call("POST", "/__standin/fail-route", { route: "lock.active", code: "SERVICE_UNAVAILABLE" });
      await go(app, "#/settings?tab=account", "Settings");
      await click(app, "Export my data");
      await save_through_dialog(app, folder);
      await see(app, "Saved.");
      await standin_call("POST", "/__standin/fail-route", { route: "lock.active", code: null });
      const exported = readdirSync(folder).find((name) => name.endsWith(".json"));
      assert.ok(exported, readdirSync(folder).join(", "));
      const data = JSON.parse(readFileSync(join(folder, exported), "utf8"));
      assert.equal(data.format, "lomarin-export-1");
      assert.equal(data.data.account.email, email);
      assert.deepEqual(data.data.lock, { unavailable: "Could not be read. Try the export again." });
      assert.equal(data.data.relayConnections.peers.length, 2);

      // ---- Start with the desktop: the autostart entry appears and goes.
      await go(app, "#/settings?tab=app", "Settings");
      const entry = join(app.env.XDG_CONFIG_HOME, "autostart");
      await until(app, "the start switch", `${PAGE_HELPERS} const s = bySwitch("Start when you sign in to your desktop"); return !!s && !s.disabled;`);
      await app.session.execute(`${PAGE_HELPERS} bySwitch("Start when you sign in to your desktop").click();`);
      await waitUntil("the autostart entry", () => existsSync(entry) && readdirSync(entry).some((n) => n.endsWith(".desktop")));
      const desktop = readFileSync(join(entry, readdirSync(entry).find((n) => n.endsWith(".desktop"))), "utf8");
      assert.match(desktop, /--minimized/u);
      await until(app, "the switch on", `${PAGE_HELPERS} return bySwitch("Start when you sign in to your desktop").getAttribute("aria-checked") === "true";`);
      await app.screenshot("screens2-program-settings-app");
    } finally {
      monitor.kill("SIGTERM");
    }
  });
});

test("two-step sign-in from the QR secret, backup codes saved, then a backup code signs in", async () => {
  const email = "two.step.screens@example.com";
  await standin_call("POST", "/__standin/users", { email, password: PASSWORD });
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    const folder = join(app.services.root, "home", "codes");
    mkdirSync(folder, { recursive: true });
    await sign_in(app, email);
    await signed_in(app);

    await go(app, "#/settings?tab=security", "Settings");
    await click(app, "Turn on two-step sign-in");
    await fill(app, "Your password", PASSWORD);
    await click(app, "Continue");
    await see(app, "Scan this code with your authenticator app");
    const drawn = await app.session.execute(`return document.querySelector('svg[aria-label="QR code for your authenticator app"] path')?.getAttribute("d") ?? null;`);
    const grouped = await app.session.execute(
      `return [...document.querySelectorAll("span")].find((s) => /^([A-Z2-7]{4} )+[A-Z2-7]{1,4}$/.test(s.textContent))?.textContent ?? null;`,
    );
    assert.ok(grouped, "the key in groups of four");
    // The QR code holds exactly the authenticator address of this key.
    const reference = qrcode(0, "M");
    reference.addData(`otpauth://totp/${encodeURIComponent(`Lomarin:${email}`)}?secret=${grouped.replaceAll(" ", "")}&issuer=Lomarin`, "Byte");
    reference.make();
    const dark = [];
    for (let row = 0; row < reference.getModuleCount(); row += 1) {
      for (let col = 0; col < reference.getModuleCount(); col += 1) if (reference.isDark(row, col)) dark.push(`M${col} ${row}h1v1h-1z`);
    }
    assert.equal(drawn, dark.join(""));
    await app.screenshot("screens2-program-two-step-scan");
    await fill(app, "Code from the app", totp_now(grouped.replaceAll(" ", "")));
    await click(app, "Turn on");
    await see(app, "Save your backup codes");
    const codes = await app.session.execute(`return [...document.querySelectorAll('[aria-label="Backup codes"] li')].map((li) => li.textContent);`);
    assert.equal(codes.length, 10);
    await click(app, "Save as file");
    await save_through_dialog(app, folder);
    await see(app, "Saved.");
    const saved = readdirSync(folder);
    assert.equal(saved.length, 1);
    assert.equal(readFileSync(join(folder, saved[0]), "utf8"), `Lomarin backup codes (each one works once)\n\n${codes.join("\n")}\n`);
    await click(app, "I saved them");
    await see(app, "10 backup codes left.");

    await go(app, "#/settings?tab=account", "Settings");
    await click(app, "Sign out of this PC");
    await until(app, "the sign-in screen", `return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Sign in");`);
    await sign_in(app, email);
    await see(app, "Two-step sign-in");
    await click(app, "Use a backup code instead");
    await fill(app, "Backup code", codes[3]);
    await click(app, "Sign in");
    await signed_in(app);
    await go(app, "#/settings?tab=security", "Settings");
    await see(app, "9 backup codes left.");
    await see(app, "Backup code used");
  });
});
