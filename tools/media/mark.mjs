#!/usr/bin/env node
// Draws the Lomarin product mark: a six-blade aperture in brushed metal with a small opening, the
// same iris the linkability gauge uses. Writes an SVG; tools/media/make-media.sh renders it to the
// 512 x 512 PNG the page shows.
//
//   node tools/media/mark.mjs > mark.svg
const BLADES = 6;
const OPENING = 0.3;
const CURVATURE = -0.14;
const ROTATION = 0.09 + (OPENING - 0.54) * 1.15;

const f = (n) => (Math.abs(n) < 1e-9 ? "0" : n.toFixed(4));
const tips = [];
for (let i = 0; i < BLADES; i += 1) {
  const a = -Math.PI / 2 + ROTATION + (2 * Math.PI * i) / BLADES;
  tips.push([OPENING * Math.cos(a), OPENING * Math.sin(a)]);
}
const rims = [];
const controls = [];
for (let i = 0; i < BLADES; i += 1) {
  const tip = tips[i];
  const prev = tips[(i + BLADES - 1) % BLADES];
  let d = [tip[0] - prev[0], tip[1] - prev[1]];
  const len_d = Math.hypot(d[0], d[1]);
  d = [d[0] / len_d, d[1] / len_d];
  const td = tip[0] * d[0] + tip[1] * d[1];
  const s = -td + Math.sqrt(td * td - (tip[0] ** 2 + tip[1] ** 2) + 1);
  const c = [tip[0] + s * d[0], tip[1] + s * d[1]];
  const m = [(tip[0] + c[0]) / 2, (tip[1] + c[1]) / 2];
  const len = Math.hypot(c[0] - tip[0], c[1] - tip[1]);
  rims.push([-c[0], c[1]]);
  controls.push([-(m[0] - d[1] * len * CURVATURE), m[1] + d[0] * len * CURVATURE]);
}
const mirrored = tips.map(([x, y]) => [-x, y]);
const p = ([x, y]) => `${f(x)} ${f(y)}`;

let defs = "";
let blades = "";
let slits = "";
for (let i = 0; i < BLADES; i += 1) {
  const j = (i + 1) % BLADES;
  const [x1, y1] = rims[i];
  const [x2, y2] = mirrored[j];
  defs += `<linearGradient id="b${i}" gradientUnits="userSpaceOnUse" x1="${f(x1)}" y1="${f(y1)}" x2="${f(x2)}" y2="${f(y2)}">`;
  defs += `<stop offset="0" stop-color="#b9bfc7"/><stop offset=".42" stop-color="#555a62"/><stop offset="1" stop-color="#15171b"/></linearGradient>`;
  blades += `<path fill="url(#b${i})" d="M ${p(mirrored[i])} Q ${p(controls[i])} ${p(rims[i])} A 1 1 0 0 0 ${p(rims[j])} Q ${p(controls[j])} ${p(mirrored[j])} L ${p(mirrored[i])} Z"/>`;
  slits += `<path d="M ${p(mirrored[i])} Q ${p(controls[i])} ${p(rims[i])}"/>`;
}
const opening = `M ${mirrored.map(p).join(" L ")} Z`;

process.stdout.write(`<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="-1.16 -1.16 2.32 2.32">
<defs>
<linearGradient id="ring" x1="0" y1="-1" x2="0.5" y2="1" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#f1f3f5"/><stop offset=".36" stop-color="#aeb4bc"/><stop offset=".68" stop-color="#5e646d"/><stop offset="1" stop-color="#c4c9cf"/>
</linearGradient>
<radialGradient id="glow" cx="0" cy="0" r="${f(OPENING * 1.25)}" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#9cc1e8" stop-opacity=".95"/><stop offset=".55" stop-color="#7aa7d6" stop-opacity=".55"/><stop offset="1" stop-color="#122036" stop-opacity="1"/>
</radialGradient>
<radialGradient id="sheen" cx="-0.35" cy="-0.45" r="1.2" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#ffffff" stop-opacity=".22"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
</radialGradient>
${defs}
<mask id="cuts" maskUnits="userSpaceOnUse" x="-1.2" y="-1.2" width="2.4" height="2.4">
<rect x="-1.2" y="-1.2" width="2.4" height="2.4" fill="#fff"/>
<g fill="none" stroke="#000" stroke-width=".03" stroke-linecap="round">${slits}</g>
</mask>
</defs>
<circle r="1.1" fill="#0a0b0d"/>
<circle r="1.06" fill="none" stroke="url(#ring)" stroke-width=".085"/>
<circle r="1.0" fill="url(#glow)"/>
<g mask="url(#cuts)">${blades}</g>
<path d="${opening}" fill="none" stroke="#dfe6ee" stroke-opacity=".35" stroke-width=".012" stroke-linejoin="round"/>
<circle r="1.0" fill="url(#sheen)"/>
</svg>
`);
