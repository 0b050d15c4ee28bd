// The Verified accounts, Connections, Split and Canary screens in the real program against the
// stand-in vendor service: a mailbox connected with an app password over TLS to a loopback IMAP
// server, checked with "Check now" (counts and findings on screen, the password in the keyring and
// gone again after "Remove"); an account verified with a bio code; a browser paired with the code
// on screen; a service found in mail given its own Canary address.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import { lomarinWindows, withApp } from "./harness/app.mjs";
import { header_block, start_imap_server } from "./harness/imap_server.mjs";
import { sleep, waitUntil } from "./harness/services.mjs";
import { use_standin } from "./harness/standin.mjs";
import { PAGE_HELPERS, click, fill, see, until } from "./harness/page.mjs";

const execFileP = promisify(execFile);
const PHOTO_MAKER = fileURLToPath(new URL("../../bench/make-picture-photo.sh", import.meta.url));
const PASSWORD = "violet tundra marble harbor";

const standin = use_standin();

const standin_call = (method, path, body) => standin.call(method, path, body);

// ---- driving the page by labels, button names and visible texts ----

/** Clicks a button by its text, inside the element matching `scope` when given. */

async function go(app, hash, heading) {
  await app.session.execute("window.location.hash = arguments[0];", hash);
  await until(app, `the heading "${heading}"`, `return [...document.querySelectorAll("h1")].some((h) => h.textContent === arguments[0]);`, heading);
}

async function sign_in(app, email) {
  await fill(app, "Email", email);
  await fill(app, "Password", PASSWORD);
  await click(app, "Sign in");
  await until(app, "the signed-in shell", `return !!document.querySelector('nav[aria-label="Main"]');`);
}

const days_ago = (days) => new Date(Date.now() - days * 86_400_000).toUTCString().replace("GMT", "+0000");

const INBOX = [
  header_block({ from: "PayPal <service@paypal.com>", subject: "Welcome to PayPal", date: days_ago(40) }),
  header_block({ from: "PayPal <service@paypal.com>", subject: "New sign-in to your PayPal account", date: days_ago(3) }),
  header_block({
    from: "Sail Makers <news@mail.sailmakers.example>",
    subject: "This week at the loft",
    date: days_ago(2),
    extra: ["List-Unsubscribe: <https://sailmakers.example/unsubscribe>"],
  }),
];

test("a mailbox over IMAP: connect with an app password, check it, see the findings, remove it", async () => {
  const email = "mailbox.screens@example.com";
  await standin_call("POST", "/__standin/users", { email, password: PASSWORD });
  const imap = await start_imap_server({ user: "ana@mail.test", password: "app pass 9", headers: INBOX });
  try {
    await withApp({ settings: { apiBaseUrl: standin.url }, launch: false }, async (app) => {
      app.services.env.SSL_CERT_FILE = imap.cert_file;
      await app.launch();
      await app.mainWindow();
      await app.pageReady();
      await sign_in(app, email);
      await go(app, "#/connections", "Connections");
      await see(app, "No mailbox connected");
      await click(app, "Connect a mailbox");
      await click(app, "Other (IMAP)");
      await fill(app, "Email address", " Ana@Mail.test ");
      await fill(app, "IMAP server", "127.0.0.1");
      await fill(app, "Port", String(imap.port));
      await fill(app, "Password", "wrong password");
      await click(app, "Connect with password");
      await see(app, "The mailbox didn’t accept the sign-in.");
      await fill(app, "Password", "app pass 9");
      await click(app, "Connect with password");
      await see(app, "Verified: Lomarin signed in to ana@mail.test");
      assert.deepEqual(imap.seen.logins.at(-1), { user: "ana@mail.test", password: "app pass 9" });
      const { mailboxes } = await standin_call("GET", `/__standin/mail?email=${email}`);
      assert.equal(mailboxes.length, 1);
      const id = mailboxes[0].id;
      assert.ok(await app.services.lookupSecret({ service: "Lomarin", entry: `mail:${id}` }), "the password is in the keyring");

      await click(app, "Check it now");
      await until(app, "the check's counts", `return /Checked 3 emails: \\d+ services found/.test(document.body.innerText);`);
      await app.screenshot("screens3-program-mailbox-checked");
      await click(app, "Done", '[aria-label="Connect a mailbox"]');
      await see(app, "Read on this PC. Checked");
      await until(
        app,
        "paypal.com in Found in your mail",
        `return document.querySelector('[aria-label="Services found in your mail"]')?.innerText.includes("paypal.com");`,
      );
      const { findings } = await standin_call("GET", `/__standin/mail?email=${email}`);
      assert.ok(findings.some((f) => f.domain === "paypal.com"), JSON.stringify(findings));
      for (const f of findings) assert.deepEqual(Object.keys(f).sort(), ["category", "connectionId", "count", "domain", "firstSeenAt", "id", "kind", "lastSeenAt", "status"]);

      // "Check now" on the row reads only what is new: nothing.
      await click(app, "Check now");
      await see(app, "0 new emails checked");
      await app.screenshot("screens3-program-connections");

      await click(app, "Remove", '[aria-label="Mailboxes"]');
      await see(app, "No mailbox connected");
      assert.equal(await app.services.lookupSecret({ service: "Lomarin", entry: `mail:${id}` }), null);
      assert.equal((await standin_call("GET", `/__standin/mail?email=${email}`)).mailboxes.length, 0);
    });
  } finally {
    await imap.stop();
  }
});

test("a bio code verified on the second check, a browser paired, and a found service given a Canary address", async () => {
  const email = "identity.screens@example.com";
  await standin_call("POST", "/__standin/users", { email, password: PASSWORD, demo: true });
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    await sign_in(app, email);

    // ---- Verified accounts
    await go(app, "#/accounts", "Verified accounts");
    await see(app, "mira-okafor");
    await app.screenshot("screens3-program-accounts");
    await fill(app, "Username", "ana-codes");
    await click(app, "Get verification code");
    await until(app, "the code", `return /lomarin-\\d{6}/.test(document.body.innerText);`);
    await click(app, "Check now");
    await see(app, "Lomarin couldn’t find the code on that profile yet.");
    await click(app, "Check now");
    await see(app, "ana-codes on GitHub is now a starting point for your scans.");
    await see(app, "GitHub, verified with a bio code");

    // ---- Connections: pairing
    await go(app, "#/connections", "Connections");
    await click(app, "Connect a browser");
    await click(app, "Show pairing code");
    await see(app, "Waiting for your browser.");
    await app.screenshot("screens3-program-pairing");
    await standin_call("POST", "/__standin/pair-browser", { email, browser: "brave" });
    await see(app, "Brave on this PC is connected.");
    await click(app, "Done");
    await until(app, "the new browser in the list", `return document.querySelector('[aria-label="Browsers"]')?.innerText.includes("Brave on this PC");`);

    // ---- Found in your mail to Canary
    await until(app, "the found services", `return !!document.querySelector('[aria-label="Services found in your mail"]');`);
    await app.session.execute(
      `${PAGE_HELPERS}
       const row = [...document.querySelectorAll('[aria-label="Services found in your mail"] > li')].find((li) => li.innerText.includes("oldforum.example"));
       byButton("Give it a Canary address", row).click();`,
    );
    await until(app, "the Canary page", `return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Canary");`);
    await until(app, "the prefilled website", `${PAGE_HELPERS} return byLabel("Website you give it to")?.value === "oldforum.example";`);
    await fill(app, "Name", "Old forum");
    await click(app, "Create address");
    await see(app, "Given to oldforum.example.");
    await app.screenshot("screens3-program-canary");

    // ---- Split and Post render in the program too
    await go(app, "#/split", "Split");
    await see(app, "What connects your groups");
    await app.screenshot("screens3-program-split");
    await go(app, "#/post", "Post");
    await see(app, "No picture yet");
    await app.screenshot("screens3-program-post");
  });
});

// ---- the real file dialogs ----

/** Answers the open or save dialog with a whole path typed into its location field. */
async function answer_dialog(app, path) {
  const main = await app.mainWindow();
  await waitUntil("the file dialog to open", async () => (await lomarinWindows(app.env, app.pid)).find((id) => id !== main));
  await sleep(400);
  await execFileP("xdotool", ["key", "ctrl+l"], { env: app.env });
  await sleep(150);
  await execFileP("xdotool", ["key", "ctrl+a"], { env: app.env });
  await execFileP("xdotool", ["type", "--delay", "20", path], { env: app.env });
  await sleep(150);
  await execFileP("xdotool", ["key", "Return"], { env: app.env });
}

/** The picture's pixels as 8-bit RGB, decoded by ImageMagick. */
async function rgb_pixels(path) {
  const { stdout } = await execFileP("convert", [path, "-depth", "8", "rgb:-"], { encoding: "buffer", maxBuffer: 256 * 1024 * 1024 });
  return stdout;
}

test("Post: a 12-megapixel photo's findings, one area blurred and one covered, saved without metadata", async () => {
  const email = "post.screens@example.com";
  await standin_call("POST", "/__standin/users", { email, password: PASSWORD });
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    const folder = join(app.services.root, "home", "pictures");
    mkdirSync(folder, { recursive: true });
    const photo = join(folder, "photo.jpg");
    await execFileP("bash", [PHOTO_MAKER, photo]);
    await app.mainWindow();
    await app.pageReady();
    await sign_in(app, email);
    await go(app, "#/post", "Post");
    await click(app, "Choose a picture");
    const chosen_at = Date.now();
    await answer_dialog(app, photo);
    await see(app, "Reading text, faces and metadata…");
    await until(app, "the findings", `return /[0-9]+ things found/.test(document.body.innerText);`);
    const page_ms = Date.now() - chosen_at;
    const measured = await app.session.execute(
      `return performance.getEntriesByName("post.findings_shown").map((e) => e.duration)[0] ?? null;`,
    );
    await app.screenshot("screens3-program-post-findings");

    const labels = await app.session.execute(
      `return [...document.querySelectorAll('[aria-label="Findings"] li')].map((li) => li.textContent.trim());`,
    );
    for (const start of ["Location: ", "QR code", "Face"]) {
      assert.ok(labels.some((label) => label.startsWith(start)), `${start} in ${labels.join(" | ")}`);
    }
    assert.ok(labels.some((label) => /^(Email address|Phone number|Web address|Handle|IBAN)/u.test(label)), labels.join(" | "));

    // Keep every area but the faces (blurred) and the QR codes (covered).
    // One click per round: each click moves a treatment one step once the page has drawn it.
    for (let round = 0; round < 3; round += 1) {
      await app.session.execute(`
        for (const button of document.querySelectorAll('[aria-label="Findings"] button')) {
          const name = button.getAttribute("aria-label");
          if (name.startsWith("Face") || name.startsWith("QR code") || name.includes(": kept.")) continue;
          button.click();
        }`);
      await sleep(300);
    }
    await until(
      app,
      "the chosen treatments",
      `return [...document.querySelectorAll('[aria-label="Findings"] button')].every((b) => {
         const n = b.getAttribute("aria-label");
         return n.startsWith("Face") ? n.includes(": blurred.") : n.startsWith("QR code") ? n.includes(": covered.") : n.includes(": kept.");
       });`,
    );
    await click(app, "Save cleaned copy");
    const saved = join(folder, "photo-clean.png");
    await answer_dialog(app, saved);
    await see(app, "Saved a clean copy.");
    await app.screenshot("screens3-program-post-saved");

    // The analysis alone, through the same command, for the figures and the areas.
    const started = Date.now();
    const answer = await app.invoke("post_analyze", { path: photo });
    const native_ms = Date.now() - started;
    assert.equal(answer.ok, true, JSON.stringify(answer).slice(0, 300));
    const analysis = answer.value;
    console.log(
      `post (12 MP): chosen file to findings painted ${measured?.toFixed?.(0) ?? "?"} ms as the page measures it ` +
        `(${page_ms} ms with the dialog's typing and the test's polling); the analysis command alone ${native_ms} ms`,
    );

    // No metadata in the copy.
    const { stdout } = await execFileP("exiftool", ["-j", "-G", saved]);
    const tags = Object.keys(JSON.parse(stdout)[0]);
    // Only what exiftool says of any file, the PNG header and what it computes from them.
    const allowed = /^(SourceFile|ExifTool:|File:|PNG:(ImageWidth|ImageHeight|BitDepth|ColorType|Compression|Filter|Interlace)$|Composite:(ImageSize|Megapixels)$)/u;
    for (const tag of tags) assert.ok(allowed.test(tag), `metadata left: ${tag}`);

    // Pixels change only inside the chosen areas.
    const { width, height } = analysis;
    const before = await rgb_pixels(photo);
    const after = await rgb_pixels(saved);
    assert.equal(after.length, width * height * 3);
    const chosen = analysis.findings
      .filter((f) => f.region && (f.kind === "face" || f.kind === "qr"))
      // The export widens each area by a hundredth of the picture on every side.
      .map((f) => ({
        kind: f.kind,
        x0: Math.floor(Math.max(f.region.x - 0.01, 0) * width) - 1,
        y0: Math.floor(Math.max(f.region.y - 0.01, 0) * height) - 1,
        x1: Math.ceil(Math.min(f.region.x + f.region.w + 0.01, 1) * width) + 1,
        y1: Math.ceil(Math.min(f.region.y + f.region.h + 0.01, 1) * height) + 1,
      }));
    assert.ok(chosen.some((a) => a.kind === "face") && chosen.some((a) => a.kind === "qr"));
    let outside_changed = 0;
    const box = { x0: 1e9, y0: 1e9, x1: -1, y1: -1, max: 0 };
    const inside_diff = new Map(chosen.map((a) => [a, 0]));
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const i = (y * width + x) * 3;
        const diff = Math.abs(before[i] - after[i]) + Math.abs(before[i + 1] - after[i + 1]) + Math.abs(before[i + 2] - after[i + 2]);
        const area = chosen.find((a) => x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1);
        if (area) inside_diff.set(area, inside_diff.get(area) + diff);
        else if (diff > 6) {
          outside_changed += 1;
          box.x0 = Math.min(box.x0, x); box.y0 = Math.min(box.y0, y); box.x1 = Math.max(box.x1, x); box.y1 = Math.max(box.y1, y);
          box.max = Math.max(box.max, diff);
        }
      }
    }
    assert.equal(outside_changed, 0, `pixels changed outside the chosen areas: ${JSON.stringify(box)} areas ${JSON.stringify(chosen)}`);
    for (const [area, total] of inside_diff) {
      const mean = total / ((area.x1 - area.x0) * (area.y1 - area.y0));
      assert.ok(mean > 5, `${area.kind} area barely changed (${mean.toFixed(2)})`);
    }
    // A covered area is the solid cover colour at its centre.
    const qr = chosen.find((a) => a.kind === "qr");
    const c = ((((qr.y0 + qr.y1) >> 1) * width + ((qr.x0 + qr.x1) >> 1)) * 3);
    assert.deepEqual([after[c], after[c + 1], after[c + 2]], [0x11, 0x13, 0x17]);
    assert.ok(readFileSync(saved).subarray(1, 4).toString() === "PNG");
  });
});
