import { useMemo } from "react";
import { qr_path } from "./qr";
import styles from "./QrCode.module.css";

/** The QR code of the authenticator address: dark modules on a light square, 184 px. */
export function QrCode({ value }: { value: string }) {
  const drawing = useMemo(() => qr_path(value), [value]);
  const side = drawing.size + 4;
  return (
    <svg
      className={styles.qr}
      role="img"
      aria-label="QR code for your authenticator app"
      viewBox={drawing.viewBox}
      width={184}
      height={184}
      shapeRendering="crispEdges"
    >
      <rect x={-2} y={-2} width={side} height={side} fill="#eef0f2" />
      <path d={drawing.path} fill="#0a0b0d" />
    </svg>
  );
}
