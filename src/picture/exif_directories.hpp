// A reader of our own for the primary image's EXIF directories (main, Exif and
// GPS) in a TIFF block of any size, into libexif's records. libexif reads only
// the first 64 KiB of a block, so a PNG or WebP whose EXIF block is larger (a long
// description before the GPS directory, say) would lose its location and names
// to it, and its walk of a smaller one has no bound on how wide it grows. This
// one walks a block as libexif does, within a fixed budget, and takes every block.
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

// What one walk of a block did: the directories it read (a directory read again
// counts again) and the entries it looked at, fields and pointers alike.
struct ExifWalkWork {
  std::size_t directories = 0;
  std::size_t entries = 0;
  bool cut_short = false;  // the walk stopped with its budget spent
};

// The most one walk of a block reads, whatever its pointers say. libexif's measure
// bounds how deep a walk goes, not how wide: a crafted block can point thousands
// of times into bytes that each read as a directory of thousands of entries, and
// such a walk took minutes. A camera's block has a handful of directories of tens
// of entries, an odd one tens of directories, and the deepest walk that measure
// allows is a chain of 171 directories of one entry each; both budgets leave room
// for many times that, and spent in full take milliseconds.
inline constexpr std::size_t kExifWalkDirectories = 1024;
inline constexpr std::size_t kExifWalkEntries = std::size_t(1) << 20;  // 16 directories of the most entries one holds

// One field the caller reads: its directory and tag.
struct ExifFieldKey {
  ExifIfd ifd;
  std::uint16_t tag;
};

// The most bytes of one value the scan reads: a field's text is cut far shorter than this, so bytes past it never reach a
// finding, however long the field says it is.
inline constexpr std::size_t kExifValueBytes = 4096;

// The fields in `wanted` of the main, Exif and GPS directories of `tiff` (a TIFF
// structure: byte order, 42, the main directory's offset), as libexif data with
// the first `kExifValueBytes` of their values copied (the count of values cut to
// match). As libexif does: the Exif, GPS and interoperability pointers are
// followed from any of those directories, whatever their type and count say (the
// offset is the entry's value field); such a pointer, or a thumbnail offset or
// length, past the block's end ends the reading of its directory; a field of an
// unknown type, without a value, or whose value leaves the block is not read; the
// first of two fields with one tag is kept. A pointer is not followed to the kind
// of directory it sits in, nor to a kind that already holds a field libexif would
// have read (wanted or not), nor once the walk has grown too deep or too wide by
// libexif's measure, so a kind whose first directory held nothing is read again
// from its next pointer. The thumbnail's directory is never read. A directory
// read once is read again only from a shallower place, so no walk reads one
// directory over and over. The walk goes depth-first in entry order, and stops
// once it has read `kExifWalkDirectories` directories or looked at
// `kExifWalkEntries` entries; the fields read by then stay. At most `tiff.size()` bytes (64 KiB for a smaller block,
// as libexif would take) are copied in all, counting
// what is copied rather than what the fields say, so fields that share their
// bytes cannot multiply them; the four location fields (GPS tags 1 to 4) are
// copied whatever that leaves. Allocations go to `mem` (libexif's default when null).
// What the walk did is written to `*work` when given (nothing read: all zero). Null when the block does not
// start as TIFF. The caller owns the result (exif_data_unref).
ExifData* read_exif_directories(std::string_view tiff, std::span<const ExifFieldKey> wanted, ExifMem* mem = nullptr,
                                ExifWalkWork* work = nullptr);

}  // namespace lomarin::picture
