import type {
  PictureAnalysis as PictureAnalysisRecord,
  PictureFinding,
  PictureRegion,
  PictureSeverity,
} from "../../contract";
import { CommandError } from "../../data/command";
import { error_message } from "../../data/messages";
import type { Tone } from "../../ui/atoms";

/** A box in the picture as fractions of its width and height. */
export type Region = PictureRegion;

export type Severity = PictureSeverity;

export type PostFinding = PictureFinding;

/** The reply of the picture analysis (the contract's record). */
export type PictureAnalysis = PictureAnalysisRecord;

export type Treatment = "blur" | "cover" | "keep";

export interface Redaction extends Region {
  mode: "blur" | "cover";
}

/** What a finding starts as: no area keeps; QR codes and IBANs are covered; info keeps; else blur. */
export function default_treatment(finding: PostFinding): Treatment {
  if (!finding.region) return "keep";
  if (finding.kind === "qr" || finding.kind === "iban") return "cover";
  if (finding.severity === "info") return "keep";
  return "blur";
}

/** One click moves a treatment on: blur, cover, keep, blur. */
export function next_treatment(treatment: Treatment): Treatment {
  return treatment === "blur" ? "cover" : treatment === "cover" ? "keep" : "blur";
}

export function default_treatments(findings: readonly PostFinding[]): Record<string, Treatment> {
  return Object.fromEntries(findings.map((finding) => [finding.id, default_treatment(finding)]));
}

/** The areas to hide: every finding with a region whose treatment is not keep. */
export function redactions_for(findings: readonly PostFinding[], treatments: Record<string, Treatment>): Redaction[] {
  const out: Redaction[] = [];
  for (const finding of findings) {
    const treatment = treatments[finding.id] ?? default_treatment(finding);
    if (!finding.region || treatment === "keep") continue;
    const { x, y, w, h } = finding.region;
    out.push({ x, y, w, h, mode: treatment });
  }
  return out;
}

/** The suggested name of the cleaned copy: IMG_2041.JPEG gives IMG_2041-clean.jpg, scan.PNG scan-clean.png. */
export function clean_copy_name(path: string): string {
  const name = path.split(/[/\\]/u).pop() || "image";
  const dot = name.lastIndexOf(".");
  const has_extension = dot > 0;
  const stem = has_extension ? name.slice(0, dot) : name;
  const extension = has_extension ? name.slice(dot + 1).toLowerCase() : "jpg";
  return `${stem}-clean.${extension === "png" ? "png" : "jpg"}`;
}

/** The last part of a path, for showing which picture is open. */
export function file_name(path: string): string {
  return path.split(/[/\\]/u).pop() || path;
}

/**
 * A region as a rectangle in a frame of the given size, clipped to the frame (a box the detector
 * reported partly outside the picture is drawn only where it overlaps); null when nothing is left.
 */
export function region_rect(
  region: Region,
  width: number,
  height: number,
): { x: number; y: number; w: number; h: number } | null {
  const left = Math.max(0, region.x) * width;
  const top = Math.max(0, region.y) * height;
  const right = Math.min(1, region.x + region.w) * width;
  const bottom = Math.min(1, region.y + region.h) * height;
  if (!(right > left) || !(bottom > top)) return null;
  return { x: left, y: top, w: right - left, h: bottom - top };
}

const TREATMENT_WORD: Record<Treatment, string> = { keep: "kept", blur: "blurred", cover: "covered" };
const TREATMENT_BADGE: Record<Treatment, string> = { keep: "Kept", blur: "Blurred", cover: "Covered" };

/** The accessible name of a box on the picture. */
export function box_name(finding: PostFinding, treatment: Treatment): string {
  return `${finding.label}: ${TREATMENT_WORD[treatment]}. Click to change.`;
}

export function treatment_badge(treatment: Treatment): string {
  return TREATMENT_BADGE[treatment];
}

export function severity_tone(severity: Severity): Tone {
  return severity === "exposed" ? "exposed" : severity === "attention" ? "attention" : "neutral";
}

/** The side panel's heading: "Nothing found" only when every check ran. */
export function findings_heading(
  analysis: Pick<PictureAnalysis, "findings" | "textScanned" | "facesScanned" | "qrScanned">,
): string {
  if (analysis.findings.length > 0) return `${analysis.findings.length} things found`;
  return analysis.textScanned && analysis.facesScanned && analysis.qrScanned
    ? "Nothing found"
    : "Nothing found in what Lomarin could check";
}

/** The caption under the picture. */
export function picture_caption(analysis: Pick<PictureAnalysis, "width" | "height" | "format">): string {
  return `${analysis.width} × ${analysis.height}, ${analysis.format.toUpperCase()}. Click a box to switch between blur, cover and keep.`;
}

/** The text of a failed save: a picture that changed since it was checked is named as such. */
export function save_error_text(error: unknown): string {
  if (error instanceof CommandError && error.detail.issues?.some((issue) => issue.code === "source_changed")) {
    return "The picture changed after Lomarin checked it. Choose it again so the areas match, then save the copy.";
  }
  return error_message(error);
}
