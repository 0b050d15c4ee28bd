// The QR-code step: every code grid found in the grey picture at full size,
// decoded when it can be, each with its box.
#pragma once

#include <optional>
#include <vector>

#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

// One "qr" finding per grid, in the detector's order. A grid that cannot be
// decoded, or whose payload is not UTF-8, is still reported, labelled "QR code".
// None when the detector failed: then the picture was not searched, which is not
// the same as a picture without codes.
std::optional<std::vector<FindingDraft>> qr_findings(const GrayView& image);

}  // namespace lomarin::picture
