// A reader of our own for the primary image's EXIF directories (main, Exif and
// GPS) in a TIFF block of any size. libexif reads only the first 64 KiB of a
// block, so a PNG or WebP whose EXIF block is larger (a long description before
// the GPS directory, say) would lose its location and names to it.
#pragma once

#include <cstddef>
#include <string_view>

#include <libexif/exif-data.h>

namespace lomarin::picture {

// The largest block libexif reads whole, with the 6 bytes of its "Exif" header.
inline constexpr std::size_t kLibexifBlockLimit = 0xFFFE;

// At most this many fields are read from one directory.
inline constexpr std::size_t kMaxDirectoryFields = 4096;

// The main, Exif and GPS directories of `tiff` (a TIFF structure: byte order,
// 42, the main directory's offset) as libexif data, each field's value copied.
// Every offset and length is checked against the block, each directory is read
// at most once (pointers that lead back are not followed) and the thumbnail's
// directory never. Null when the block does not start as TIFF. The caller owns
// the result (exif_data_unref).
ExifData* read_exif_directories(std::string_view tiff);

}  // namespace lomarin::picture
