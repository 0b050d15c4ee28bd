import qrcode from "qrcode-generator";

/** Modules of light space around the code on every side. */
export const QUIET_ZONE = 2;

export interface QrDrawing {
  /** The view box: a square starting QUIET_ZONE modules before the code. */
  viewBox: string;
  /** One path of unit squares, one per dark module. */
  path: string;
  /** Modules per side of the code itself. */
  size: number;
}

/** The QR code of a text (error correction M) as one SVG path of unit squares. */
export function qr_path(text: string): QrDrawing {
  const code = qrcode(0, "M");
  // otpauth addresses are ASCII; other text is carried as UTF-8 bytes.
  code.addData(unescape(encodeURIComponent(text)), "Byte");
  code.make();
  const size = code.getModuleCount();
  const parts: string[] = [];
  for (let row = 0; row < size; row += 1) {
    for (let col = 0; col < size; col += 1) {
      if (code.isDark(row, col)) parts.push(`M${col} ${row}h1v1h-1z`);
    }
  }
  const side = size + 2 * QUIET_ZONE;
  return { viewBox: `${-QUIET_ZONE} ${-QUIET_ZONE} ${side} ${side}`, path: parts.join(""), size };
}
