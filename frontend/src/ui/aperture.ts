/** The status tone of a linkability score. */
export function score_tone(score: number): "exposed" | "attention" | "protected" {
  if (score >= 60) return "exposed";
  if (score >= 30) return "attention";
  return "protected";
}

export interface ApertureGeometry {
  /** One closed path per blade. */
  blades: string[];
  /** The cut line of each blade, from its tip to the rim. */
  slits: string[];
  /** The outline of the opening. */
  opening: string;
  /** Start (rim) and end (next blade's tip) of each blade, for its gradient. */
  gradients: { x1: number; y1: number; x2: number; y2: number }[];
}

type Point = [number, number];

/** A coordinate with 4 decimals; "0" when its magnitude is below one billionth. */
export function coordinate(value: number): string {
  if (Math.abs(value) < 1e-9) return "0";
  const text = value.toFixed(4);
  return text === "-0.0000" ? "0" : text;
}

const pt = ([x, y]: Point) => `${coordinate(x)} ${coordinate(y)}`;

/** The iris of a camera aperture with `opening` (0 < opening < 1) as the radius of its hole. */
export function aperture_geometry(
  opening: number,
  blade_count = 6,
  curvature = -0.14,
  mirror = true,
  rotation = 0.09 + (opening - 0.54) * 1.15,
): ApertureGeometry {
  if (!(opening > 0 && opening < 1)) {
    throw new RangeError("Aperture opening must be between 0 and 1 (exclusive)");
  }
  const n = blade_count;
  const tips: Point[] = [];
  for (let i = 0; i < n; i += 1) {
    const angle = -Math.PI / 2 + rotation + (2 * Math.PI * i) / n;
    tips.push([opening * Math.cos(angle), opening * Math.sin(angle)]);
  }
  const rims: Point[] = [];
  const controls: Point[] = [];
  for (let i = 0; i < n; i += 1) {
    const tip = tips[i]!;
    const prev = tips[(i - 1 + n) % n]!;
    const dx = tip[0] - prev[0];
    const dy = tip[1] - prev[1];
    const length = Math.hypot(dx, dy);
    const d: Point = [dx / length, dy / length];
    const td = tip[0] * d[0] + tip[1] * d[1];
    const s = -td + Math.sqrt(td * td - (tip[0] * tip[0] + tip[1] * tip[1]) + 1);
    const c: Point = [tip[0] + s * d[0], tip[1] + s * d[1]];
    const m: Point = [(tip[0] + c[0]) / 2, (tip[1] + c[1]) / 2];
    const len = Math.hypot(c[0] - tip[0], c[1] - tip[1]);
    rims.push(c);
    controls.push([m[0] - d[1] * len * curvature, m[1] + d[0] * len * curvature]);
  }
  const flip = (p: Point): Point => (mirror ? [-p[0], p[1]] : p);
  const T = tips.map(flip);
  const R = rims.map(flip);
  const Q = controls.map(flip);
  const sweep = mirror ? 0 : 1;

  const blades: string[] = [];
  const slits: string[] = [];
  const gradients: ApertureGeometry["gradients"] = [];
  for (let i = 0; i < n; i += 1) {
    const j = (i + 1) % n;
    blades.push(
      `M ${pt(T[i]!)} Q ${pt(Q[i]!)} ${pt(R[i]!)} A 1 1 0 0 ${sweep} ${pt(R[j]!)} Q ${pt(Q[j]!)} ${pt(T[j]!)} L ${pt(T[i]!)} Z`,
    );
    slits.push(`M ${pt(T[i]!)} Q ${pt(Q[i]!)} ${pt(R[i]!)}`);
    gradients.push({ x1: R[i]![0], y1: R[i]![1], x2: T[j]![0], y2: T[j]![1] });
  }
  const opening_path = `M ${pt(T[0]!)} ${T.slice(1)
    .map((p) => `L ${pt(p)}`)
    .join(" ")} Z`;
  return { blades, slits, opening: opening_path, gradients };
}

/** How far the iris is open for a score: 0.07 at 0, 0.7 at 100. */
export function opening_for(value: number): number {
  return 0.07 + (0.63 * Math.min(100, Math.max(0, value))) / 100;
}

/** The scale's angle in degrees for a value: 135 (lower left) clockwise to 405 (lower right). */
export function scale_angle(value: number): number {
  return 135 + (270 * Math.min(100, Math.max(0, value))) / 100;
}

function polar(radius: number, degrees: number): Point {
  const radians = (degrees * Math.PI) / 180;
  return [radius * Math.cos(radians), radius * Math.sin(radians)];
}

/** An SVG arc of radius r from angle a to angle b (degrees, clockwise). */
export function arc_path(r: number, a: number, b: number): string {
  const [x1, y1] = polar(r, a);
  const [x2, y2] = polar(r, b);
  const large = b - a > 180 ? 1 : 0;
  return `M ${x1.toFixed(4)} ${y1.toFixed(4)} A ${r} ${r} 0 ${large} 1 ${x2.toFixed(4)} ${y2.toFixed(4)}`;
}

export { polar };
