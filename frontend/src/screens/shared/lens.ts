import type { LensName, Severity } from "../../model/types";
import type { SegmentOption } from "../../ui/controls";
import type { Tone } from "../../ui/atoms";

export const LENS_OPTIONS: readonly SegmentOption<LensName>[] = [
  { value: "casual", label: "Casual search" },
  { value: "persistent", label: "Persistent" },
  { value: "aggregator", label: "Data aggregator" },
];

export const SEVERITY_WORD: Readonly<Record<Severity, string>> = {
  critical: "Critical",
  high: "High",
  medium: "Medium",
  low: "Low",
};

export const SEVERITY_TONE: Readonly<Record<Severity, Tone>> = {
  critical: "exposed",
  high: "exposed",
  medium: "attention",
  low: "neutral",
};
