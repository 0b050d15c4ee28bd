// Every file of the front end's build reaches the page from the embedded table, and
// anything else is not found.
//
// The page's policy refuses fetch() even to its own origin (connect-src admits only
// the command channel), so the page observes each file the way the policy lets it:
// text files through a same-origin frame (their text, hashed, must equal the file's),
// pictures by decoding them (their size must equal the file's header), fonts by
// loading them. A path that is not in the table never loads.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { extname, join, relative, sep } from "node:path";
import { FRONTEND_DIST, withApp } from "./harness/app.mjs";

function buildFiles(root) {
  const out = [];
  const visit = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) visit(full);
      else if (entry.isFile()) out.push({ key: "/" + relative(root, full).split(sep).join("/"), full });
    }
  };
  visit(root);
  return out;
}

// Width and height from a PNG or WebP header; null for other pictures.
function pictureSize(bytes) {
  if (bytes.subarray(1, 4).toString("latin1") === "PNG") return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  if (bytes.subarray(0, 4).toString("latin1") === "RIFF" && bytes.subarray(8, 12).toString("latin1") === "WEBP") {
    const chunk = bytes.subarray(12, 16).toString("latin1");
    if (chunk === "VP8X") return [1 + bytes.readUIntLE(24, 3), 1 + bytes.readUIntLE(27, 3)];
    if (chunk === "VP8L") {
      const b = bytes.readUInt32LE(21);
      return [1 + (b & 0x3fff), 1 + ((b >> 14) & 0x3fff)];
    }
    if (chunk === "VP8 ") return [bytes.readUInt16LE(26) & 0x3fff, bytes.readUInt16LE(28) & 0x3fff];
  }
  return null;
}

const TEXT = new Set([".js", ".mjs", ".css", ".txt", ".json", ".map"]);
const PICTURE = new Set([".png", ".webp", ".jpg", ".jpeg", ".gif", ".svg", ".avif"]);
const FONT = new Set([".woff2", ".woff", ".ttf", ".otf"]);
const FILM = new Set([".webm", ".mp4"]);  // not observable from the page (see below)

// Observes each [path, kind] in the page at once; answers one result per path.
const OBSERVE = `
  const [probes, waitMs, done] = arguments;
  const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");
  const frameText = (path) => new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    frame.setAttribute("sandbox", "allow-same-origin");  // never runs what it shows
    const timer = setTimeout(() => { frame.remove(); resolve({ loaded: false }); }, waitMs);
    frame.onload = async () => {
      clearTimeout(timer);
      const doc = frame.contentDocument;
      const result = { loaded: true, url: doc.URL, type: doc.contentType };
      if (doc.contentType === "text/html") {
        result.title = doc.title;
        result.scripts = Array.from(doc.querySelectorAll("script[src]"), (s) => s.getAttribute("src"));
        result.styles = Array.from(doc.querySelectorAll("link[rel=stylesheet]"), (s) => s.getAttribute("href"));
      } else {
        const text = doc.body ? doc.body.textContent : doc.documentElement.textContent;
        result.size = new TextEncoder().encode(text).length;
        result.sha256 = hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
      }
      frame.remove();
      resolve(result);
    };
    frame.src = path;
    document.body.appendChild(frame);
  });
  const picture = (path) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ loaded: true, width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => resolve({ loaded: false });
    img.src = path;
  });
  const font = (path) => new FontFace("e2e-probe", "url(" + path + ")").load()
    .then((f) => ({ loaded: f.status === "loaded" }), () => ({ loaded: false }));
  const by = { text: frameText, page: frameText, picture, font };
  Promise.all(probes.map(([path, kind]) => by[kind](path))).then(done, (e) => done({ error: String(e) }));`;

test("every file of the build reaches the page as built, and other paths are not found", async () => {
  const files = buildFiles(FRONTEND_DIST);
  const index = files.find((f) => f.key === "/index.html");
  assert.ok(index, `${FRONTEND_DIST} holds no index.html`);

  const probes = [];
  const expectations = [];
  for (const file of files) {
    const ext = extname(file.key).toLowerCase();
    const bytes = readFileSync(file.full);
    if (file.key === "/index.html") {
      const html = bytes.toString("utf8");
      const attr = (re) => [...html.matchAll(re)].map((m) => m[1]);
      probes.push([file.key, "page"]);
      expectations.push((r) => {
        assert.equal(r.type, "text/html");
        assert.equal(r.title, /<title>([^<]*)<\/title>/.exec(html)?.[1]);
        assert.deepEqual(r.scripts, attr(/<script[^>]*\ssrc="([^"]+)"/g));
        const styles = attr(/(<link\b[^>]*>)/g)
          .filter((tag) => /\srel="stylesheet"/.test(tag))
          .map((tag) => /\shref="([^"]+)"/.exec(tag)?.[1]);
        assert.deepEqual(r.styles, styles);
      });
    } else if (TEXT.has(ext)) {
      assert.ok(!bytes.includes(13), `${file.key} has carriage returns, which a text view would not keep`);
      probes.push([file.key, "text"]);
      const digest = createHash("sha256").update(bytes).digest("hex");
      expectations.push((r) => {
        assert.equal(r.size, bytes.length);
        assert.equal(r.sha256, digest);
      });
    } else if (PICTURE.has(ext)) {
      probes.push([file.key, "picture"]);
      const size = pictureSize(bytes);
      expectations.push((r) => {
        assert.equal(r.loaded, true);
        if (size) assert.deepEqual([r.width, r.height], size);
      });
    } else if (FONT.has(ext)) {
      probes.push([file.key, "font"]);
      expectations.push((r) => assert.equal(r.loaded, true));
    } else if (FILM.has(ext)) {
      // WebKitGTK's media engine plays only http(s), file, blob and data addresses, so a
      // film from the page's own scheme never plays there (the sign-in screen keeps its
      // poster, which is probed above). The table's bytes for it are checked by the
      // asset unit test.
      continue;
    } else {
      assert.fail(`${file.key}: no way to observe this kind of file from the page`);
    }
  }

  // Paths next to real ones: each kind of probe for a path that must not be served.
  const misses = [["/nope.html", "page"], ["/index.htm", "page"], ["/INDEX.HTML", "page"], ["/index.html/", "page"],
                  ["/assets/", "page"], ["/assets/nope.js", "text"]];
  for (const [path, kind] of probes) {
    if (path === "/index.html") continue;
    misses.push([path.toUpperCase(), kind], [path + "/", kind], [path.slice(0, -1), kind]);
  }

  await withApp({}, async (app) => {
    await app.pageReady();
    const results = await app.session.executeAsync(OBSERVE, probes, 8000);
    assert.ok(Array.isArray(results), JSON.stringify(results));
    probes.forEach(([path], i) => {
      assert.ok(results[i].loaded, `${path} did not load`);
      try {
        expectations[i](results[i]);
      } catch (err) {
        err.message = `${path}: ${err.message}`;
        throw err;
      }
    });

    const missed = await app.session.executeAsync(OBSERVE, misses, 3000);
    misses.forEach(([path], i) => assert.equal(missed[i].loaded, false, `${path} was served: ${JSON.stringify(missed[i])}`));
  });
});
