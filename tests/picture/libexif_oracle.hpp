// libexif's own reading of an EXIF block, for the tests to hold our reader to:
// the block loaded with libexif as the scan once loaded blocks under 64 KiB, and
// its findings made as the scan makes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "picture/finding_draft.hpp"

namespace lomarin::picture::testing {

// `tiff` with the main directory's link to the thumbnail's directory cleared, as
// libexif is given it: libexif would read that directory and follow the pointers
// in it, which the scan never does. The four bytes may belong to a field's value
// too in a damaged block, so libexif then reads that value changed.
std::string without_thumbnail_link(std::string_view tiff);

// The findings libexif's reading of `tiff` (a TIFF structure) gives: the block
// after the "Exif" header, its thumbnail link cleared, unknown tags kept and
// nothing changed on reading, what it holds bounded as the scan bounds it. Meant
// for blocks under 64 KiB, which libexif reads whole.
std::vector<FindingDraft> libexif_findings(std::string_view tiff);

}  // namespace lomarin::picture::testing
