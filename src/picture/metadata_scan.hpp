// The metadata steps of the picture check: EXIF attributes of the primary image
// and an embedded XMP packet, read from the file's bytes already in memory.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>

#include "picture/exif_directories.hpp"
#include "picture/finding_draft.hpp"

namespace lomarin::picture {

// The longest text one EXIF field gives a finding, in characters.
inline constexpr std::size_t kExifTextLength = 256;

// The display text of one EXIF field: ASCII strings quoted and escaped, GPS
// references and the original date in their own forms, other types as numbers,
// made from the first `kExifValueBytes` of its value; then outer double quotes
// and outer white space removed, and cut to `kExifTextLength` characters (never
// inside an escape). A field however long thus costs little to show.
std::string exif_field_text(ExifEntry& field);

// Every field the EXIF findings are made from; the only ones the reader copies.
std::span<const ExifFieldKey> exif_scanned_fields();

// The EXIF findings of a file, in order: position, camera, serial number, date
// taken, names (Artist, then the rights holder), software. A file without a
// readable EXIF block gives none. What the walk of its block did is written to
// `*work` when given.
std::vector<FindingDraft> exif_findings(std::string_view file_bytes, ExifWalkWork* work = nullptr);

// The EXIF findings of fields already read, as `exif_findings` makes them.
std::vector<FindingDraft> exif_data_findings(ExifData& data);

// The one "xmp" finding when the bytes hold "<x:xmpmeta" anywhere, or a PNG's
// compressed XMP chunk or hex XMP profile does (`png_encoded_xmp`); one however
// many of them hold it.
std::vector<FindingDraft> xmp_findings(std::string_view file_bytes);

// A coordinate with five decimals, whatever the locale; "inf", "-inf" or "NaN"
// when the value is not finite.
std::string format_coordinate(double value);

}  // namespace lomarin::picture
