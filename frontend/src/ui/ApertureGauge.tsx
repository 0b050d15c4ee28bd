import { useId } from "react";
import { cx } from "./atoms";
import { aperture_geometry, arc_path, opening_for, polar, scale_angle, score_tone } from "./aperture";
import styles from "./ApertureGauge.module.css";
import { useCountUp } from "./motion";

const TONE_CLASS = {
  exposed: styles.toneExposed,
  attention: styles.toneAttention,
  protected: styles.toneProtected,
};

/** The linkability score as a camera-aperture iris inside a 270-degree scale. */
export function ApertureGauge({
  score,
  ghost,
  scanning = false,
  size = 280,
}: {
  score: number;
  ghost?: number;
  scanning?: boolean;
  size?: number;
}) {
  const id = useId().replace(/[^a-zA-Z0-9_-]/g, "");
  const shown = useCountUp(score, 900, 0);
  const tone = score_tone(score);
  const rounded = Math.round(score);
  const iris = aperture_geometry(opening_for(shown));
  const opening = opening_for(shown);
  const show_ghost = ghost !== undefined && Math.round(ghost) !== rounded;
  const label = show_ghost
    ? `Linkability ${rounded} of 100, simulated ${Math.round(ghost!)} (Lomarin estimate)`
    : `Linkability ${rounded} of 100 (Lomarin estimate)`;
  const angle = scale_angle(shown);
  const [ix, iy] = polar(1.11, angle);

  const ticks = [];
  for (let v = 0; v <= 100; v += 5) {
    const major = v % 25 === 0;
    const a = scale_angle(v);
    const [x1, y1] = polar(1.235, a);
    const [x2, y2] = polar(major ? 1.3 : 1.26, a);
    ticks.push(
      <line key={v} x1={x1} y1={y1} x2={x2} y2={y2} className={major ? styles.tickMajor : styles.tickMinor} />,
    );
  }
  const labels = [0, 25, 50, 75, 100].map((v) => {
    const [x, y] = polar(1.39, scale_angle(v));
    return (
      <text
        key={v}
        x={x}
        y={y}
        textAnchor="middle"
        dominantBaseline="central"
        className={cx(styles.label, "lx-engraved")}
      >
        {v}
      </text>
    );
  });

  return (
    <svg
      className={cx(styles.gauge, TONE_CLASS[tone])}
      width={size}
      height={size}
      viewBox="-1.42 -1.42 2.84 2.84"
      role="img"
      aria-label={label}
    >
      <defs>
        <radialGradient id={`${id}-glow`} cx="0" cy="0" r={1.05 * opening} gradientUnits="userSpaceOnUse">
          <stop offset="0" className={styles.glowStop} stopOpacity={0.55} />
          <stop offset="0.7" className={styles.glowStop} stopOpacity={0.12} />
          <stop offset="1" className={styles.glowStop} stopOpacity={0} />
        </radialGradient>
        {iris.gradients.map((g, i) => (
          <linearGradient
            key={i}
            id={`${id}-blade-${i}`}
            gradientUnits="userSpaceOnUse"
            x1={g.x1}
            y1={g.y1}
            x2={g.x2}
            y2={g.y2}
          >
            <stop offset="0" stopColor="#9DA3AB" />
            <stop offset="0.4" stopColor="#4A4F57" />
            <stop offset="1" stopColor="#121417" />
          </linearGradient>
        ))}
        <mask id={`${id}-slits`} maskUnits="userSpaceOnUse" x="-1.1" y="-1.1" width="2.2" height="2.2">
          <rect x="-1.1" y="-1.1" width="2.2" height="2.2" fill="white" />
          <g fill="none" stroke="black" strokeWidth={0.018} strokeLinecap="round">
            {iris.slits.map((d, i) => (
              <path key={i} d={d} />
            ))}
          </g>
        </mask>
      </defs>
      <path className={styles.track} d={arc_path(1.2, 135, 405)} />
      <path className={styles.fill} d={arc_path(1.2, 135, Math.max(135.01, angle))} />
      {ticks}
      {labels}
      <path
        className={styles.indicator}
        d="M 0 -0.045 L 0.05 0.035 L -0.05 0.035 Z"
        transform={`translate(${ix.toFixed(4)} ${iy.toFixed(4)}) rotate(${(angle - 90).toFixed(3)})`}
      />
      <circle className={styles.bezel} r={1.035} />
      <circle r={1.05 * opening} fill={`url(#${id}-glow)`} />
      <g className={cx(styles.iris, scanning && styles.scanning)}>
        <g mask={`url(#${id}-slits)`}>
          {iris.blades.map((d, i) => (
            <path key={i} d={d} fill={`url(#${id}-blade-${i})`} />
          ))}
        </g>
        {show_ghost && <path className={styles.ghost} d={aperture_geometry(opening_for(ghost!)).opening} />}
      </g>
    </svg>
  );
}
