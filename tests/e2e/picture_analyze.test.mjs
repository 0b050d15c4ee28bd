// post_analyze in the real program: each fixture picture yields exactly its
// findings, ids in pipeline order, with text and faces scanned.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { withApp } from "./harness/app.mjs";

const execFileP = promisify(execFile);

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "picture", "fixtures");

const EXPECTED = {
  "exif-all.jpg": [
    "f0 gps Location: 52.50000, 13.41000",
    "f1 device Camera: Canon Canon EOS 5D Mark IV",
    "f2 serial Camera serial number: 012345678901",
    "f3 timestamp Taken: 2023-05-01 12:00:00",
    "f4 author Name in file: Jane Roe",
    "f5 author Name in file: Jane Roe 2023",
    "f6 software Edited with: GIMP 2.10.34",
  ],
  "xmp.jpg": ["f0 xmp Editing history (XMP)"],
  "text-lines.png": [
    "f0 email Email address: jane.roe@example.com",
    "f1 phone Phone number: +49 30 1234567",
    "f2 iban Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
    "f3 document Private screen or document: IBAN",
    "f4 phone Phone number: 4111 1111 1111 1111",
    "f5 url Web address: www.example.org/jane",
  ],
  "face.jpg": ["f0 face Face"],
  "all-kinds.jpg": [
    "f0 device Camera: Canon",
    "f1 xmp Editing history (XMP)",
    "f2 qr QR code: https://example.org/ticket/4711",
    "f3 email Email address: jane.roe@example.com",
    "f4 phone Phone number: +49 30 1234567",
    "f5 face Face",
  ],
};

test("post_analyze reports every finding of the fixture pictures", async () => {
  await withApp({}, async (app) => {
    await app.pageReady();
    for (const [name, expected] of Object.entries(EXPECTED)) {
      const reply = await app.invoke("post_analyze", { path: join(fixtures, name) });
      assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply.error)}`);
      const result = reply.value;
      assert.deepEqual(
        result.findings.map((f) => `${f.id} ${f.kind} ${f.label}`),
        expected,
        name,
      );
      assert.equal(result.textScanned, true, name);
      assert.equal(result.facesScanned, true, name);
      assert.equal(result.facesStoppedEarly, false, name);
      assert.equal(result.qrScanned, true, name);
      for (const f of result.findings) {
        if (["gps", "device", "serial", "timestamp", "author", "software", "xmp"].includes(f.kind)) {
          assert.equal(f.region, null, `${name} ${f.id}`);
        } else {
          // (WebDriver's transport does not keep key order; the native tests check it.)
          assert.deepEqual(Object.keys(f.region).sort(), ["h", "w", "x", "y"], `${name} ${f.id}`);
        }
      }
    }
    const qr = await app.invoke("post_analyze", { path: join(fixtures, "qr-two.png") });
    assert.deepEqual(
      qr.value.findings.map((f) => f.label).sort(),
      ["QR code: WIFI:S:home;T:WPA;P:correct horse;;", "QR code: https://example.org/ticket/4711"],
    );
    assert.deepEqual(qr.value.findings.map((f) => f.id), ["f0", "f1"]);
  });
});

// The mean difference of two pictures' pixels as the page draws them (each
// channel 0 to 255), or their sizes when these differ.
const COMPARE_IN_PAGE = `
  const [a, b, done] = arguments;
  const load = (src) => new Promise((ok, no) => { const i = new Image(); i.onload = () => ok(i); i.onerror = no; i.src = src; });
  Promise.all([load(a), load(b)]).then(([x, y]) => {
    const size = [x.naturalWidth, x.naturalHeight, y.naturalWidth, y.naturalHeight];
    if (size[0] !== size[2] || size[1] !== size[3]) return done({ size });
    const canvas = document.createElement("canvas");
    canvas.width = size[0];
    canvas.height = size[1];
    const g = canvas.getContext("2d");
    g.drawImage(x, 0, 0);
    const p = g.getImageData(0, 0, size[0], size[1]).data;
    g.drawImage(y, 0, 0);
    const q = g.getImageData(0, 0, size[0], size[1]).data;
    let sum = 0;
    for (let i = 0; i < p.length; i += 4) sum += Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]);
    done({ size, mean: sum / ((p.length / 4) * 3) });
  }, (error) => done({ error: String(error) }));`;

test("post_analyze: a photo stored on its side with Orientation 6 is checked and previewed as it is seen", async () => {
  const dir = mkdtempSync(join(tmpdir(), "lomarin-orientation-"));
  try {
    // Stored as a phone held upright stores it: a quarter turn anticlockwise, with
    // the tag that shows it turned back.
    const turned = join(dir, "portrait.jpg");
    await execFileP("convert", [join(fixtures, "all-kinds.jpg"), "-rotate", "-90", "-quality", "95", turned]);
    await execFileP("exiftool", ["-q", "-overwrite_original", "-Orientation#=6", turned]);
    await withApp({}, async (app) => {
      await app.pageReady();
      const upright = await app.invoke("post_analyze", { path: join(fixtures, "all-kinds.jpg") });
      const reply = await app.invoke("post_analyze", { path: turned });
      assert.equal(reply.ok, true, JSON.stringify(reply.error));
      const result = reply.value;
      assert.deepEqual([result.width, result.height], [1100, 700]);
      assert.deepEqual(
        result.findings.map((f) => `${f.id} ${f.kind} ${f.label}`),
        EXPECTED["all-kinds.jpg"],
      );
      // The preview the Post screen shows stands as the upright photo's does.
      const compared = await app.session.executeAsync(COMPARE_IN_PAGE, upright.value.preview, result.preview);
      assert.deepEqual(compared.size, [1600, 1018, 1600, 1018], JSON.stringify(compared));
      assert.ok(compared.mean < 4, JSON.stringify(compared));
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// What the check's turning follows: the webview turns a JPEG by its EXIF
// Orientation when it shows the file, but shows a PNG (eXIf chunk) and a WebP
// (EXIF chunk) as stored, so the check turns JPEGs only. Should a WebKitGTK
// update start turning the others, this fails and the check must follow.
test("the webview turns a JPEG by its Orientation tag and shows a PNG and a WebP as stored", async () => {
  const dir = mkdtempSync(join(tmpdir(), "lomarin-orientation-"));
  try {
    const urls = {};
    for (const [format, mime] of [["jpg", "image/jpeg"], ["png", "image/png"], ["webp", "image/webp"]]) {
      const file = join(dir, `wide.${format}`);
      await execFileP("convert", ["-size", "40x20", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 9,9", file]);
      await execFileP("exiftool", ["-q", "-overwrite_original", "-Orientation#=6", file]);
      const { stdout } = await execFileP("exiftool", ["-s3", "-n", "-Orientation", file]);
      assert.equal(stdout.trim(), "6", format);
      urls[format] = `data:${mime};base64,${readFileSync(file).toString("base64")}`;
    }
    await withApp({}, async (app) => {
      await app.pageReady();
      const sizes = await app.session.executeAsync(
        `const [urls, done] = arguments;
         const load = (src) => new Promise((ok) => { const i = new Image(); i.onload = () => ok([i.naturalWidth, i.naturalHeight]); i.onerror = () => ok(null); i.src = src; });
         Promise.all(Object.values(urls).map(load)).then((s) => done(Object.fromEntries(Object.keys(urls).map((k, n) => [k, s[n]]))));`,
        urls,
      );
      assert.deepEqual(sizes, { jpg: [20, 40], png: [40, 20], webp: [40, 20] });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
