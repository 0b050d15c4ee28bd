// post_analyze in the real program: each fixture picture yields exactly its
// findings, ids in pipeline order, with text and faces scanned.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { withApp } from "./harness/app.mjs";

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
