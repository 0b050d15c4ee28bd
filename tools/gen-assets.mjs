#!/usr/bin/env node
// Embeds a folder of files into the program as C++ source.
//
//   node tools/gen-assets.mjs --root DIR --out FILE.cpp --function NAME
//        [--corrupt KEY=truncate|trailing]...   (test fixtures only)
//   node tools/gen-assets.mjs --bytes FILE --out FILE.cpp --function NAME
//
// Table mode walks DIR, Brotli-compresses every file at the highest quality and
// writes `const lomarin::assets::AssetIndex& NAME()`: a perfect-hash table over the
// absolute path keys ("/index.html", "/assets/x.js") with the content type of each
// file by its extension. The lookup is in src/context/asset_table.cpp; the hash here
// must stay identical to `hash_key` in src/context/asset_index.hpp.
//
// Bytes mode writes `std::span<const unsigned char> NAME()` over one file, as is.

import { readdirSync, readFileSync, writeFileSync, mkdirSync, statSync } from "node:fs";
import { dirname, extname, join, relative, sep } from "node:path";
import { brotliCompressSync, constants as zc } from "node:zlib";

const CONTENT_TYPES = new Map([
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript; charset=utf-8"],
  [".mjs", "text/javascript; charset=utf-8"],
  [".css", "text/css; charset=utf-8"],
  [".json", "application/json"],
  [".map", "application/json"],
  [".txt", "text/plain; charset=utf-8"],
  [".svg", "image/svg+xml"],
  [".png", "image/png"],
  [".jpg", "image/jpeg"],
  [".jpeg", "image/jpeg"],
  [".gif", "image/gif"],
  [".webp", "image/webp"],
  [".avif", "image/avif"],
  [".ico", "image/x-icon"],
  [".webm", "video/webm"],
  [".mp4", "video/mp4"],
  [".woff", "font/woff"],
  [".woff2", "font/woff2"],
  [".ttf", "font/ttf"],
  [".otf", "font/otf"],
  [".wasm", "application/wasm"],
]);
const TEXT_EXTENSIONS = new Set([".html", ".js", ".mjs", ".css", ".json", ".map", ".txt", ".svg"]);

export function contentTypeFor(path) {
  return CONTENT_TYPES.get(extname(path).toLowerCase()) ?? "application/octet-stream";
}

// ---- hash (same as src/context/asset_index.hpp) ----

function hash32(bytes, seed) {
  let h = (seed ^ 2166136261) >>> 0;
  for (const b of bytes) {
    h = (h ^ b) >>> 0;
    h = Math.imul(h, 16777619) >>> 0;
  }
  h = (h ^ (h >>> 16)) >>> 0;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h = (h ^ (h >>> 13)) >>> 0;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h = (h ^ (h >>> 16)) >>> 0;
  return h;
}

export function hashKey(key, seed) {
  const bytes = Buffer.from(key, "utf8");
  return {
    g: hash32(bytes, seed),
    f1: hash32(bytes, (seed ^ 0x9e3779b9) >>> 0),
    f2: hash32(bytes, (seed ^ 0x7f4a7c15) >>> 0),
  };
}

function displace(h, d1, d2) {
  return ((Math.imul(h.f1, d1) >>> 0) + h.f2 + d2) >>> 0;
}

// Buckets of about five keys; the largest buckets are placed first, each with the
// first displacement pair that puts all of its keys into free, distinct slots. A
// seed with no solution is replaced by the next one.
const KEYS_PER_BUCKET = 5;

export function buildPerfectHash(keys) {
  const n = keys.length;
  if (n === 0) return { seed: 0, buckets: [], slots: [] };
  const bucketCount = Math.ceil(n / KEYS_PER_BUCKET);
  for (let seed = 1; seed < 1_000_000; seed++) {
    const hashes = keys.map((k) => hashKey(k, seed));
    const buckets = Array.from({ length: bucketCount }, (_, index) => ({ index, members: [] }));
    hashes.forEach((h, i) => buckets[h.g % bucketCount].members.push(i));
    buckets.sort((a, b) => b.members.length - a.members.length || a.index - b.index);
    const slotOf = new Array(n).fill(-1);
    const pairs = new Array(bucketCount).fill(null);
    let solved = true;
    for (const bucket of buckets) {
      if (bucket.members.length === 0) {
        pairs[bucket.index] = [0, 0];
        continue;
      }
      const place = () => {
        for (let d1 = 0; d1 < n; d1++) {
          for (let d2 = 0; d2 < n; d2++) {
            const chosen = [];
            for (const i of bucket.members) {
              const slot = displace(hashes[i], d1, d2) % n;
              if (slotOf[slot] !== -1 || chosen.includes(slot)) break;
              chosen.push(slot);
            }
            if (chosen.length !== bucket.members.length) continue;
            bucket.members.forEach((i, j) => (slotOf[chosen[j]] = i));
            pairs[bucket.index] = [d1, d2];
            return true;
          }
        }
        return false;
      };
      const placed = place();
      if (!placed) {
        solved = false;
        break;
      }
    }
    if (solved) return { seed, buckets: pairs, slots: slotOf };
  }
  throw new Error("no perfect hash found");
}

// ---- folder walk and compression ----

function walk(root) {
  const files = [];
  const visit = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) visit(full);
      else if (entry.isFile() || (entry.isSymbolicLink() && statSync(full).isFile())) files.push(full);
    }
  };
  visit(root);
  return files
    .map((full) => ({ full, key: "/" + relative(root, full).split(sep).join("/") }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

function compress(bytes, key) {
  const ext = extname(key).toLowerCase();
  const mode = TEXT_EXTENSIONS.has(ext)
    ? zc.BROTLI_MODE_TEXT
    : ext === ".woff" || ext === ".woff2"
      ? zc.BROTLI_MODE_FONT
      : zc.BROTLI_MODE_GENERIC;
  return brotliCompressSync(bytes, {
    params: {
      [zc.BROTLI_PARAM_QUALITY]: zc.BROTLI_MAX_QUALITY,
      [zc.BROTLI_PARAM_LGWIN]: zc.BROTLI_MAX_WINDOW_BITS,
      [zc.BROTLI_PARAM_MODE]: mode,
      [zc.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// Test fixtures only: make a stored value undecodable on purpose.
function corrupt(bytes, how) {
  switch (how) {
    case "truncate":
      return bytes.subarray(0, Math.max(0, Math.floor(bytes.length / 2)));
    case "trailing":
      return Buffer.concat([bytes, Buffer.from([0x00, 0x01, 0x02])]);
    default:
      throw new Error(`unknown corruption "${how}"`);
  }
}

// ---- C++ output ----

// A C++ string literal split into lines; printable ASCII as is, everything else as
// a three-digit octal escape (never ambiguous with a following digit).
function cppLiteral(bytes, indent = "    ") {
  const lines = [];
  let line = "";
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += "\\" + b.toString(8).padStart(3, "0");
    if (line.length >= 100) {
      lines.push(`${indent}"${line}"`);
      line = "";
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`${indent}"${line}"`);
  return lines.join("\n");
}

function cppText(text) {
  return cppLiteral(Buffer.from(text, "utf8"), "").replace(/\n/g, " ");
}

function splitFunctionName(name) {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) throw new Error(`bad function name "${name}"`);
  return name;
}

function generateTable(root, functionName, corruptions) {
  const files = walk(root);
  const keys = files.map((f) => f.key);
  for (const key of corruptions.keys()) {
    if (!keys.includes(key)) throw new Error(`--corrupt names a key that is not in ${root}: ${key}`);
  }
  const table = buildPerfectHash(keys);
  const out = [];
  out.push("// Generated by tools/gen-assets.mjs from " + JSON.stringify(root) + ". Do not edit.");
  out.push('#include "context/asset_index.hpp"');
  out.push("");
  out.push("#pragma GCC diagnostic ignored \"-Woverlength-strings\"");
  out.push("");
  out.push("namespace lomarin::assets {");
  out.push("namespace {");
  out.push("");
  const entries = [];
  let storedTotal = 0;
  let servedTotal = 0;
  files.forEach((file, i) => {
    const raw = readFileSync(file.full);
    let stored = compress(raw, file.key);
    if (corruptions.has(file.key)) stored = corrupt(stored, corruptions.get(file.key));
    storedTotal += stored.length;
    servedTotal += raw.length;
    out.push(`// ${file.key}: ${raw.length} bytes served, ${stored.length} stored`);
    out.push(`const char kData${i}[] =\n${cppLiteral(stored)};`);
    entries.push({ key: file.key, data: `kData${i}`, size: stored.length, served: raw.length, type: contentTypeFor(file.key) });
  });
  out.push("");
  if (keys.length > 0) {
    out.push(`const DisplacementPair kBuckets[] = {`);
    for (const [d1, d2] of table.buckets) out.push(`    {${d1}u, ${d2}u},`);
    out.push("};");
    out.push("");
    out.push(`const AssetEntry kSlots[] = {`);
    for (const fileIndex of table.slots) {
      const e = entries[fileIndex];
      out.push(`    {${cppText(e.key)}, ${e.data}, ${e.size}u, ${e.served}u, ${cppText(e.type)}},`);
    }
    out.push("};");
    out.push("");
    out.push("}  // namespace");
    out.push("");
    out.push(`const AssetIndex& ${functionName}() {`);
    out.push(`  static constexpr AssetIndex index{${table.seed}u, kBuckets, kSlots};`);
  } else {
    out.push("}  // namespace");
    out.push("");
    out.push(`const AssetIndex& ${functionName}() {`);
    out.push("  static constexpr AssetIndex index{0u, {}, {}};");
  }
  out.push("  return index;");
  out.push("}");
  out.push("");
  out.push("}  // namespace lomarin::assets");
  out.push("");
  return { source: out.join("\n"), count: keys.length, storedTotal, servedTotal };
}

function generateBytes(file, functionName) {
  const raw = readFileSync(file);
  return [
    "// Generated by tools/gen-assets.mjs from " + JSON.stringify(file) + ". Do not edit.",
    "#include <span>",
    "",
    "#pragma GCC diagnostic ignored \"-Woverlength-strings\"",
    "",
    "namespace lomarin::assets {",
    "namespace {",
    `const char kBytes[] =\n${cppLiteral(raw)};`,
    "}  // namespace",
    "",
    `std::span<const unsigned char> ${functionName}() {`,
    `  return {reinterpret_cast<const unsigned char*>(kBytes), ${raw.length}u};`,
    "}",
    "",
    "}  // namespace lomarin::assets",
    "",
  ].join("\n");
}

function parseArgs(argv) {
  const args = { corrupt: new Map() };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = argv[++i];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    switch (flag) {
      case "--root":
        args.root = value;
        break;
      case "--bytes":
        args.bytes = value;
        break;
      case "--out":
        args.out = value;
        break;
      case "--function":
        args.functionName = splitFunctionName(value);
        break;
      case "--corrupt": {
        const at = value.lastIndexOf("=");
        if (at <= 0) throw new Error("--corrupt takes KEY=truncate|trailing");
        args.corrupt.set(value.slice(0, at), value.slice(at + 1));
        break;
      }
      default:
        throw new Error(`unknown option ${flag}`);
    }
  }
  if (!args.out || !args.functionName || !(args.root || args.bytes) || (args.root && args.bytes)) {
    throw new Error("usage: gen-assets.mjs (--root DIR | --bytes FILE) --out FILE.cpp --function NAME");
  }
  return args;
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  mkdirSync(dirname(args.out), { recursive: true });
  if (args.bytes) {
    writeFileSync(args.out, generateBytes(args.bytes, args.functionName));
    return;
  }
  let exists = true;
  try {
    exists = statSync(args.root).isDirectory();
  } catch {
    exists = false;
  }
  if (!exists) throw new Error(`${args.root} does not exist: build the front end first`);
  const result = generateTable(args.root, args.functionName, args.corrupt);
  writeFileSync(args.out, result.source);
  process.stdout.write(
    `gen-assets: ${result.count} files, ${result.servedTotal} bytes served, ${result.storedTotal} stored\n`,
  );
}

if (import.meta.url === `file://${process.argv[1]}`) {
  try {
    main();
  } catch (err) {
    process.stderr.write(`gen-assets: ${err.message}\n`);
    process.exit(1);
  }
}
