// Finds the EXIF block (a TIFF structure) inside a picture file's bytes.
#pragma once

#include <optional>
#include <string_view>

namespace lomarin::picture {

// The TIFF bytes of the file's EXIF block: the first "Exif" APP1 segment of a
// JPEG, the eXIf chunk of a PNG, the EXIF chunk of a WebP, or a whole TIFF file.
// None for other files and for files without such a block. Never reads outside
// `file`, whatever the lengths inside it say.
std::optional<std::string_view> find_exif_block(std::string_view file);

}  // namespace lomarin::picture
