// A reader of our own for the primary image's EXIF directories (main, Exif and
// GPS) in a TIFF block of any size. libexif reads only the first 64 KiB of a
// block, so a PNG or WebP whose EXIF block is larger (a long description before
// the GPS directory, say) would lose its location and names to it. It walks a
// block as libexif does, so a block reads the same whichever reader takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <libexif/exif-data.h>
#include <libexif/exif-mem.h>

namespace lomarin::picture {

// The largest block libexif reads whole, with the 6 bytes of its "Exif" header.
inline constexpr std::size_t kLibexifBlockLimit = 0xFFFE;

// One field the caller reads: its directory and tag.
struct ExifFieldKey {
  ExifIfd ifd;
  std::uint16_t tag;
};

// The fields in `wanted` of the main, Exif and GPS directories of `tiff` (a TIFF
// structure: byte order, 42, the main directory's offset), as libexif data with
// their values copied. As libexif does: the Exif, GPS and interoperability
// pointers are followed from any of those directories, whatever their type and
// count say (the offset is the entry's value field); such a pointer, or a
// thumbnail offset or length, past the block's end ends the reading of its
// directory; a field of an unknown type, without a value, or whose value leaves
// the block is not read; the first of two fields with one tag is kept. Each kind
// of directory is read at most once and the thumbnail's directory never. At most
// `tiff.size()` bytes of values are copied in all, whatever the fields say, so
// fields that share their bytes cannot multiply them. Allocations go to `mem`
// (libexif's default when null). Null when the block does not start as TIFF.
// The caller owns the result (exif_data_unref).
ExifData* read_exif_directories(std::string_view tiff, std::span<const ExifFieldKey> wanted, ExifMem* mem = nullptr);

}  // namespace lomarin::picture
