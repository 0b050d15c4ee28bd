// What one scanning step found, before it takes its place in the findings list:
// the step knows kind, texts and where in the picture; the list gives the id
// (`new_finding`).
#pragma once

#include <optional>
#include <string>

#include "picture/records.hpp"

namespace lomarin::picture {

struct FindingDraft {
  std::string kind;
  std::string label;
  std::string detail;
  std::string severity;
  std::optional<Region> region;
  bool operator==(const FindingDraft&) const = default;
};

}  // namespace lomarin::picture
