// The records the picture check exchanges with the page: the analysis reply with
// its findings and regions, and the areas to hide in an exported copy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/strict_json.hpp"

namespace lomarin::picture {

// A box as fractions of the analysed picture's width and height; not clamped.
struct Region {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const Region&) const = default;
};

struct Finding {
  std::string id;        // "f" and the finding's position: f0, f1, …
  std::string kind;      // "gps", "device", …, "face"
  std::string label;
  std::string detail;
  std::string severity;  // "exposed", "attention" or "info"
  std::optional<Region> region;
  bool operator==(const Finding&) const = default;
};

// A finding whose id is that of `position` in the final list.
Finding new_finding(std::size_t position, std::string_view kind, std::string_view label, std::string_view detail,
                    std::string_view severity, std::optional<Region> region);

struct AnalysisResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;   // "png", "jpeg", "gif", "webp" or "bmp"
  std::string preview;  // a data URL of a JPEG
  std::vector<Finding> findings;
  bool text_scanned = false;
  bool faces_scanned = false;
  bool qr_scanned = false;  // false when the QR step could not run or stopped early
  // The step started but stopped at its limit (then its "scanned" is false): the
  // QR step on a picture crowded with corner-mark shapes, the text step when
  // recognition ran out of time or a rule could not search a whole line, the face
  // step when the detector ran out of its own time or its process was ended.
  bool qr_stopped_early = false;
  bool text_stopped_early = false;
  bool faces_stopped_early = false;
  bool operator==(const AnalysisResult&) const = default;
};

enum class RedactionMode { Blur, Cover };

struct Redaction {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  RedactionMode mode = RedactionMode::Blur;
  bool operator==(const Redaction&) const = default;
};

// JSON forms, keys in declared order. A fraction is written as the shortest
// decimal that reads back to the same 32-bit float, a whole one with ".0"; a value
// that is not finite (which JSON cannot hold) as null.
Json region_to_json(const Region& region);
Json finding_to_json(const Finding& finding);
Json analysis_result_to_json(const AnalysisResult& result);

// A JSON number as the nearest 32-bit float (beyond the float range: infinity).
float json_number_to_float(const Json& number);

// Strict readers, by the record rules: an object by key or an array in field
// order, unknown keys ignored, a missing required key or a wrong type refused.
// The error is a short reason for the argument error.
Result<Region, std::string> read_region(const Json& value);
Result<Finding, std::string> read_finding(const Json& value);
Result<AnalysisResult, std::string> read_analysis_result(const Json& value);

// One area to hide: a JSON object with all of "x", "y", "w", "h" (any numbers) and
// "mode" ("blur" or "cover"); other keys are ignored.
Result<Redaction, std::string> read_redaction(const Json& value);
// An array of them; the first bad element refuses the whole list.
Result<std::vector<Redaction>, std::string> read_redactions(const Json& value);

}  // namespace lomarin::picture
