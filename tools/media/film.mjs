#!/usr/bin/env node
// Draws the frames of the sign-in film: 20 seconds in three acts that match the captions under it
// ("Map your accounts" 0-7 s, "Find the links" 7-12.5 s, "Preview the fix" 12.5-20 s). Each frame is
// an SVG file; tools/media/make-media.sh renders them and encodes the film and its poster.
//
//   node tools/media/film.mjs OUT_DIR [--fps 24] [--poster SECONDS]
//
// With --poster only one frame is written (OUT_DIR/poster.svg), on a transparent background.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const W = 1040;
const H = 620;
const DURATION = 20;

const args = process.argv.slice(2);
const out_dir = args[0];
if (!out_dir) {
  process.stderr.write("usage: film.mjs OUT_DIR [--fps N] [--poster SECONDS]\n");
  process.exit(2);
}
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const fps = opt("--fps", 24);
const poster_at = opt("--poster", NaN);

// ------------------------------------------------------------------ easing and timing helpers

const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
const ease = (t) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);
const ease_out = (t) => 1 - (1 - t) ** 3;
/** Progress 0..1 of an interval [a, b] at time t, eased. */
const span = (t, a, b, fn = ease) => fn(clamp((t - a) / (b - a)));
const mix = (a, b, k) => a + (b - a) * k;
const n = (v) => (Math.abs(v) < 1e-6 ? "0" : v.toFixed(2));

// ------------------------------------------------------------------ the identity graph of the film

// Tones of the product: verified green, protected blue, attention amber, exposed red.
const C = {
  bg: "#111317",
  line: "#2b3038",
  text: "#c3c8cf",
  muted: "#8a919b",
  bright: "#eef0f2",
  verified: "#4fb98a",
  protected: "#7aa7d6",
  attention: "#d4a24c",
  exposed: "#e5484d",
};

// Two identities the person wants apart: "personal" (left) and "gaming" (right).
const NODES = [
  { id: "gh", kind: "account", label: "github", mono: "GH", x: 300, y: 200, group: "personal", at: 0.6 },
  { id: "rd", kind: "account", label: "reddit", mono: "RD", x: 250, y: 380, group: "personal", at: 1.3 },
  { id: "ig", kind: "account", label: "instagram", mono: "IG", x: 420, y: 470, group: "personal", at: 2.0 },
  { id: "st", kind: "account", label: "steam", mono: "ST", x: 740, y: 210, group: "gaming", at: 2.7 },
  { id: "tw", kind: "account", label: "twitch", mono: "TW", x: 800, y: 400, group: "gaming", at: 3.4 },
  { id: "yt", kind: "account", label: "youtube", mono: "YT", x: 640, y: 490, group: "gaming", at: 4.1 },
  { id: "em", kind: "email", label: "m•••@mailbox.net", mono: "@", x: 520, y: 150, group: "bridge", at: 7.3 },
  { id: "un", kind: "username", label: "nightowl_92", mono: "#", x: 530, y: 330, group: "bridge", at: 8.1 },
  { id: "av", kind: "avatar", label: "same avatar", mono: "◐", x: 560, y: 560, group: "bridge", at: 8.9 },
];
const byId = Object.fromEntries(NODES.map((node) => [node.id, node]));

// Links inside one identity (fine) and the links that join the two (the exposure).
const EDGES = [
  { a: "gh", b: "rd", at: 4.6, kind: "inside" },
  { a: "rd", b: "ig", at: 5.0, kind: "inside" },
  { a: "gh", b: "ig", at: 5.4, kind: "inside" },
  { a: "st", b: "tw", at: 5.2, kind: "inside" },
  { a: "tw", b: "yt", at: 5.6, kind: "inside" },
  { a: "gh", b: "em", at: 7.6, kind: "exposed" },
  { a: "em", b: "st", at: 7.9, kind: "exposed" },
  { a: "rd", b: "un", at: 8.4, kind: "attention" },
  { a: "un", b: "tw", at: 8.7, kind: "attention", cut: true },
  { a: "ig", b: "av", at: 9.2, kind: "attention" },
  { a: "av", b: "yt", at: 9.5, kind: "attention", cut: true },
];

// The exposure path that lights up in act two.
const PATH = ["gh", "em", "st"];

function position(node, t) {
  // Act three pulls the two identities apart once their links are cut.
  const apart = span(t, 14.2, 16.4);
  let dx = 0;
  if (node.group === "personal") dx = -38 * apart;
  if (node.group === "gaming") dx = 38 * apart;
  // A slow breathing drift keeps the picture alive.
  const phase = node.x * 0.013 + node.y * 0.007;
  return {
    x: node.x + dx + Math.sin(t * 0.6 + phase) * 3,
    y: node.y + Math.cos(t * 0.5 + phase) * 3,
  };
}

function node_svg(node, t) {
  const appear = span(t, node.at, node.at + 0.7, ease_out);
  if (appear <= 0) return "";
  const { x, y } = position(node, t);
  const r = node.kind === "account" ? 25 : 19;
  const scale = 0.6 + 0.4 * appear;
  const bridge = node.group === "bridge";
  // Bridge nodes are warnings in act two and fade to quiet once the fix is previewed.
  const calm = span(t, 15.2, 16.6);
  let ring = C.verified;
  if (bridge) ring = node.kind === "email" ? C.exposed : C.attention;
  if (bridge && node.kind !== "email") ring = mix_color(C.attention, C.line, calm);
  if (bridge && node.kind === "email") ring = mix_color(C.exposed, C.attention, calm);
  if (!bridge && t > 14.2) ring = mix_color(C.verified, C.protected, span(t, 14.2, 16.4));
  const fill = bridge ? "#1a1d22" : "#16191e";
  const pulse = bridge && node.kind === "email" ? 0.5 + 0.5 * Math.sin(t * 5) : 0;
  let halo = "";
  if (bridge && node.kind === "email" && t > 7.6 && calm < 1) {
    halo = `<circle r="${n(r + 9 + pulse * 6)}" fill="none" stroke="${C.exposed}" stroke-opacity="${n(0.25 * (1 - pulse) * appear * (1 - calm))}" stroke-width="2"/>`;
  }
  const shape =
    node.kind === "account"
      ? `<circle r="${r}" fill="${fill}" stroke="${ring}" stroke-width="2.2"/>`
      : `<rect x="${-r}" y="${-r}" width="${2 * r}" height="${2 * r}" rx="7" transform="rotate(45)" fill="${fill}" stroke="${ring}" stroke-width="2"/>`;
  const size = node.kind === "account" ? 13 : 15;
  return `<g transform="translate(${n(x)} ${n(y)}) scale(${n(scale)})" opacity="${n(appear)}">${halo}${shape}
<text y="${n(size * 0.36)}" text-anchor="middle" font-size="${size}" font-weight="600" fill="${C.bright}" letter-spacing=".04em">${node.mono}</text>
<text y="${r + 22}" text-anchor="middle" font-size="13" fill="${C.muted}">${node.label}</text></g>`;
}

function mix_color(a, b, k) {
  const pa = [1, 3, 5].map((i) => parseInt(a.slice(i, i + 2), 16));
  const pb = [1, 3, 5].map((i) => parseInt(b.slice(i, i + 2), 16));
  return `#${pa.map((v, i) => Math.round(mix(v, pb[i], k)).toString(16).padStart(2, "0")).join("")}`;
}

function edge_svg(edge, t) {
  const grow = span(t, edge.at, edge.at + 0.8);
  if (grow <= 0) return "";
  const a = position(byId[edge.a], t);
  const b = position(byId[edge.b], t);
  const end = { x: mix(a.x, b.x, grow), y: mix(a.y, b.y, grow) };
  let color = C.line;
  let width = 1.6;
  let opacity = 1;
  let dash = "";
  if (edge.kind === "exposed") {
    color = C.exposed;
    width = 2.4;
  } else if (edge.kind === "attention") {
    color = C.attention;
    width = 2;
  }
  if (edge.kind !== "inside") {
    // Act three: the fix cuts the username and avatar links, and the e-mail link is replaced.
    const cut = span(t, 13.2, 14.4);
    if (edge.cut) {
      if (t > 12.9) dash = `stroke-dasharray="6 7"`;
      opacity = 1 - cut;
    } else {
      const calm = span(t, 15.2, 16.6);
      color = mix_color(color, C.line, calm);
      width = mix(width, 1.4, calm);
    }
  }
  if (opacity <= 0.01) return "";
  return `<line x1="${n(a.x)}" y1="${n(a.y)}" x2="${n(end.x)}" y2="${n(end.y)}" stroke="${color}" stroke-width="${n(width)}" stroke-linecap="round" opacity="${n(opacity)}" ${dash}/>`;
}

function path_pulse(t) {
  // Act two: a bright spark runs along github -> e-mail -> steam, twice.
  if (t < 9.8 || t > 12.6) return "";
  const k = ((t - 9.8) / 1.4) % 1;
  const seg = k < 0.5 ? 0 : 1;
  const local = seg === 0 ? k * 2 : (k - 0.5) * 2;
  const a = position(byId[PATH[seg]], t);
  const b = position(byId[PATH[seg + 1]], t);
  const x = mix(a.x, b.x, local);
  const y = mix(a.y, b.y, local);
  return `<circle cx="${n(x)}" cy="${n(y)}" r="14" fill="url(#spark)"/><circle cx="${n(x)}" cy="${n(y)}" r="3.2" fill="#ffd9da"/>`;
}

function group_halos(t) {
  const k = span(t, 14.6, 16.6);
  if (k <= 0) return "";
  const out = [];
  for (const [group, label] of [
    ["personal", "Personal"],
    ["gaming", "Gaming"],
  ]) {
    const members = NODES.filter((node) => node.group === group).map((node) => position(node, t));
    const cx = members.reduce((s, p) => s + p.x, 0) / members.length;
    const cy = members.reduce((s, p) => s + p.y, 0) / members.length;
    const r = Math.max(...members.map((p) => Math.hypot(p.x - cx, p.y - cy))) + 50;
    out.push(
      `<circle cx="${n(cx)}" cy="${n(cy)}" r="${n(r)}" fill="${C.protected}" fill-opacity="${n(0.05 * k)}" stroke="${C.protected}" stroke-opacity="${n(0.4 * k)}" stroke-width="1.4" stroke-dasharray="3 6"/>`,
      `<text x="${n(cx)}" y="${n(cy - r - 12)}" text-anchor="middle" font-size="13" font-weight="600" letter-spacing=".16em" fill="${C.protected}" opacity="${n(k)}">${label.toUpperCase()}</text>`,
    );
  }
  return out.join("");
}

function score_chip(t) {
  // The linkability estimate: appears in act two at 72, falls to 41 while the fix is previewed.
  const show = span(t, 9.6, 10.4) * (1 - span(t, 19.2, 19.8));
  if (show <= 0) return "";
  const fall = span(t, 14.4, 17.2);
  const score = Math.round(mix(72, 41, fall));
  const tone = score >= 60 ? C.exposed : score >= 30 ? C.attention : C.protected;
  const x = 912;
  const y = 84;
  const r = 44;
  const a0 = (135 * Math.PI) / 180;
  const a1 = ((135 + 270 * (score / 100)) * Math.PI) / 180;
  const large = a1 - a0 > Math.PI ? 1 : 0;
  const arc = (to, lg) =>
    `M ${n(x + r * Math.cos(a0))} ${n(y + r * Math.sin(a0))} A ${r} ${r} 0 ${lg} 1 ${n(x + r * Math.cos(to))} ${n(y + r * Math.sin(to))}`;
  const track_end = ((135 + 270) * Math.PI) / 180;
  const ghost = t > 13.2 && t < 14.6 ? `<text x="${x}" y="${y + 98}" text-anchor="middle" font-size="12" fill="${C.protected}">simulated 41</text>` : "";
  return `<g opacity="${n(show)}">
<circle cx="${x}" cy="${y}" r="${r + 16}" fill="#0c0d10" stroke="${C.line}" stroke-width="1"/>
<path d="${arc(track_end, 1)}" fill="none" stroke="#353a43" stroke-width="3"/>
<path d="${arc(a1, large)}" fill="none" stroke="${tone}" stroke-width="5" stroke-linecap="round"/>
<text x="${x}" y="${y + 10}" text-anchor="middle" font-size="30" font-weight="640" fill="${C.bright}">${score}</text>
<text x="${x}" y="${y + 28}" text-anchor="middle" font-size="10" fill="${C.muted}">of 100</text>
<text x="${x}" y="${y + 80}" text-anchor="middle" font-size="10" letter-spacing=".2em" fill="${C.muted}">LINKABILITY</text>
${ghost}</g>`;
}

function fix_card(t) {
  // Act three: the suggested fix slides in at the bottom left.
  const k = span(t, 12.7, 13.5, ease_out) * (1 - span(t, 19.2, 19.8));
  if (k <= 0) return "";
  const y = mix(640, 560, k);
  const done = span(t, 16.8, 17.4);
  const check = done > 0 ? `<path d="M 34 ${n(y + 1)} l 6 6 l 11 -12" fill="none" stroke="${C.verified}" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round" opacity="${n(done)}"/>` : "";
  return `<g opacity="${n(k)}">
<rect x="20" y="${n(y - 26)}" width="330" height="52" rx="10" fill="#16191e" stroke="#353a43"/>
<circle cx="42" cy="${n(y)}" r="12" fill="none" stroke="${C.protected}" stroke-width="2" opacity="${n(1 - done)}"/>
${check}
<text x="66" y="${n(y - 4)}" font-size="14" font-weight="600" fill="${C.bright}">Rename nightowl_92 on Twitch</text>
<text x="66" y="${n(y + 14)}" font-size="12" fill="${C.muted}">and change one avatar · −31 points</text>
</g>`;
}

function frame(t, transparent) {
  // The loop closes by fading everything out in the last 0.6 s.
  const fade = 1 - span(t, 19.4, 20);
  const body = [
    group_halos(t),
    ...EDGES.map((edge) => edge_svg(edge, t)),
    path_pulse(t),
    ...NODES.map((node) => node_svg(node, t)),
    score_chip(t),
    fix_card(t),
  ].join("\n");
  const bg = transparent ? "" : `<rect width="${W}" height="${H}" fill="${C.bg}"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="DejaVu Sans, sans-serif">
<defs>
<radialGradient id="spark"><stop offset="0" stop-color="#ff8f93" stop-opacity=".9"/><stop offset="1" stop-color="#e5484d" stop-opacity="0"/></radialGradient>
<pattern id="grid" width="40" height="40" patternUnits="userSpaceOnUse"><path d="M 40 0 L 0 0 0 40" fill="none" stroke="#1b1e24" stroke-width="1"/></pattern>
</defs>
${bg}<rect width="${W}" height="${H}" fill="url(#grid)" opacity="${transparent ? 0.5 : 0.8}"/>
<g opacity="${n(fade)}">${body}</g>
</svg>
`;
}

mkdirSync(out_dir, { recursive: true });
if (Number.isFinite(poster_at)) {
  writeFileSync(join(out_dir, "poster.svg"), frame(poster_at, true));
} else {
  const total = Math.round(DURATION * fps);
  for (let i = 0; i < total; i += 1) {
    writeFileSync(join(out_dir, `f${String(i).padStart(4, "0")}.svg`), frame(i / fps, false));
  }
}
