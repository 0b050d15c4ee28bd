// Finds the EXIF block (a TIFF structure) inside a picture file's bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "picture/png_text.hpp"

namespace lomarin::picture {

// A file's EXIF block: bytes inside the file, or bytes decoded from one of its
// text chunks.
struct ExifBlock {
  std::string_view in_file;
  std::optional<std::string> decoded;

  std::string_view bytes() const { return decoded ? std::string_view(*decoded) : in_file; }
};

// The TIFF bytes of the file's EXIF block: the first "Exif" APP1 segment of a
// JPEG; the eXIf chunk of a PNG (past an "Exif\0\0" header some writers put
// first), else, when it has none or it holds no TIFF structure, the hex profile of
// its first text chunk named "Raw profile type exif" or "Raw profile type APP1",
// as exiv2 writes it; the EXIF chunk of a WebP; or a whole TIFF file. Every
// reader of a file's EXIF (the scan, and anything reading a single tag) finds the
// block here. None for other files and for
// files without such a block. Never reads outside `file`, whatever the lengths
// inside it say; inflates one text chunk at most, within `kPngChunkLimit`, and
// adds what it inflated to `inflated` when given.
std::optional<ExifBlock> find_exif_block(std::string_view file, PngInflateCount* inflated = nullptr);

}  // namespace lomarin::picture
