/*
 * Reads the Orientation value a file is shown with. It finds the EXIF block, reads only the main
 * directory's Orientation field under a memory cap sized to the block, and falls back to Upright
 * at every failure; only JPEG uses the tag.
 */
#include "picture/orientation.hpp"

#include <memory>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include "picture/exif_block.hpp"
#include "picture/exif_directories.hpp"
#include "picture/exif_memory.hpp"

namespace lomarin::picture {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
// The reader copies only this field.
constexpr ExifFieldKey kWanted[] = {{EXIF_IFD_0, kOrientationTag}};

struct ExifDataFree {
  // Releases the data on every return path.
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

}  // namespace

Orientation orientation_tag(std::string_view file) {
  const auto found = find_exif_block(file);
  if (!found || found->bytes().empty()) return Orientation::Upright;
  ExifMemoryLimit memory(exif_memory_limit(found->bytes().size()));
  if (!memory.mem()) return Orientation::Upright;
  const std::unique_ptr<ExifData, ExifDataFree> data(read_exif_directories(found->bytes(), kWanted, memory.mem()));
  if (!data) return Orientation::Upright;
  const ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(kOrientationTag));
  // A field of another type, count or size counts as absent.
  if (!e || e->format != EXIF_FORMAT_SHORT || e->components != 1 || !e->data || e->size < 2) {
    return Orientation::Upright;
  }
  // Read in the block's byte order: bytes 00 06 under big-endian order give 6.
  const ExifShort value = exif_get_short(e->data, exif_data_get_byte_order(data.get()));
  // Only 1 to 8 are orientations, so the cast below stays in range.
  if (value < 1 || value > 8) return Orientation::Upright;
  return static_cast<Orientation>(value);
}

Orientation shown_orientation(std::string_view file, PictureFormat format) {
  if (format != PictureFormat::Jpeg) return Orientation::Upright;
  return orientation_tag(file);
}

}  // namespace lomarin::picture
