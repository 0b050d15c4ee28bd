import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { PICTURE_ANALYSIS_KEYS, PICTURE_ISSUE_CODES, PictureAnalysis } from "../../src/contract";
import { findings_heading, save_error_text } from "../../src/screens/post/post_rules";
import { CommandError } from "../../src/data/command";

// The native side's records test reads the same sample (tests/picture/records_test.cpp).
const sample = JSON.parse(
  readFileSync(
    path.resolve(__dirname, "..", "..", "..", "tests", "picture", "fixtures", "picture-contract.json"),
    "utf8",
  ),
) as { analysisReply: Record<string, unknown>; issueCodes: string[] };

describe("picture records and the native side", () => {
  it("reads the native reply with every key, in the native order", () => {
    const parsed = PictureAnalysis.safeParse(sample.analysisReply);
    expect(parsed.success).toBe(true);
    expect(Object.keys(sample.analysisReply)).toEqual([...PICTURE_ANALYSIS_KEYS]);
    expect(parsed.data).toMatchObject({
      qrScanned: false,
      qrStoppedEarly: true,
      textStoppedEarly: true,
      facesScanned: false,
      facesStoppedEarly: true,
    });
  });

  it("refuses a reply missing a step's flag", () => {
    for (const key of ["qrScanned", "qrStoppedEarly", "textStoppedEarly", "facesScanned", "facesStoppedEarly"]) {
      const { [key]: _dropped, ...rest } = sample.analysisReply;
      expect(PictureAnalysis.safeParse(rest).success).toBe(false);
    }
  });

  it("knows every issue code the native side raises, source_changed included", () => {
    expect([...PICTURE_ISSUE_CODES]).toEqual(sample.issueCodes);
  });

  it("never reads the sample's stopped steps as nothing found, and names a changed source", () => {
    const reply = PictureAnalysis.parse(sample.analysisReply);
    expect(findings_heading({ ...reply, findings: [] })).toBe("Nothing found in what Lomarin could check");
    const refused = new CommandError({
      code: "VALIDATION_FAILED",
      retryable: false,
      issues: [{ path: "image", code: "source_changed" }],
    });
    expect(save_error_text(refused)).toMatch(/The picture changed after Lomarin checked it\./u);
  });
});
