import { z } from "zod";
import { boolean, int_between, number, text } from "./fields";

// The picture check's records, as the native side's "post_analyze" replies them and as
// "post_export" refuses. The keys and codes are part of the contract; the native side's test
// and the page's read the same sample (tests/picture/fixtures/picture-contract.json).

/** A box in the picture as fractions of its width and height; not clamped, so it may reach outside. */
export const PictureRegion = z.object({ x: number, y: number, w: number, h: number });
export type PictureRegion = z.output<typeof PictureRegion>;

export const PictureSeverity = z.enum(["exposed", "attention", "info"]);
export type PictureSeverity = z.output<typeof PictureSeverity>;

export const PictureFinding = z.object({
  id: text,
  kind: text,
  label: text,
  detail: text,
  severity: PictureSeverity,
  region: PictureRegion.nullable(),
});
export type PictureFinding = z.output<typeof PictureFinding>;

/**
 * The reply of "post_analyze". Each pixel step says whether it ran to its end (`…Scanned`);
 * a step that started but was cut short says so too (`…StoppedEarly`; its `…Scanned` is then
 * false, and the findings it made until then are kept): the QR step when the search of the whole
 * picture ran out of its time (or its reader failed partway), the text step when recognition ran
 * out of time or a rule could not search a whole line, the face step when the detector ran out of
 * its own time (the faces found until then are listed).
 */
export const PictureAnalysis = z.object({
  width: int_between(0, 4294967295),
  height: int_between(0, 4294967295),
  format: z.enum(["png", "jpeg", "gif", "webp", "bmp"]),
  preview: text,
  findings: z.array(PictureFinding),
  textScanned: boolean,
  facesScanned: boolean,
  qrScanned: boolean,
  qrStoppedEarly: boolean,
  textStoppedEarly: boolean,
  facesStoppedEarly: boolean,
});
export type PictureAnalysis = z.output<typeof PictureAnalysis>;

/** The keys of the analysis reply, in the order the native side writes them. */
export const PICTURE_ANALYSIS_KEYS = Object.keys(PictureAnalysis.shape) as readonly (keyof PictureAnalysis)[];

/**
 * The codes of the one issue (path "image") of a picture command's "VALIDATION_FAILED".
 * "source_changed": an export's areas do not fit the file any more (it changed since it was
 * analysed, or there is no record of its analysis in this run); choose the picture again.
 */
export const PICTURE_ISSUE_CODES = [
  "unreadable",
  "too_large",
  "unsupported_format",
  "would_overwrite_original",
  "unsupported_destination",
  "unwritable",
  "source_changed",
] as const;
export type PictureIssueCode = (typeof PICTURE_ISSUE_CODES)[number];
