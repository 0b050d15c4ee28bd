// What one scanning step found, before it takes its place in the findings list.
// The step knows kind, texts and where in the picture; the list gives the id.
#pragma once

#include <optional>
#include <string>

namespace lomarin::picture {

// A box as fractions of the analysed picture's width and height; not clamped.
struct FractionBox {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const FractionBox&) const = default;
};

struct FindingDraft {
  std::string kind;
  std::string label;
  std::string detail;
  std::string severity;
  std::optional<FractionBox> region;
  bool operator==(const FindingDraft&) const = default;
};

}  // namespace lomarin::picture
