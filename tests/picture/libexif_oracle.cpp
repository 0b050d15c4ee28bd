/*
 * Loads a TIFF block into libexif and turns what it reads into findings that the tests compare
 * with the scan's. Before loading, the main directory's link to the next directory is zeroed.
 */
#include "libexif_oracle.hpp"

#include <cstdint>
#include <string>

#include <libexif/exif-data.h>

#include "picture/exif_memory.hpp"
#include "picture/metadata_scan.hpp"

namespace lomarin::picture::testing {

std::string without_thumbnail_link(std::string_view tiff) {
  std::string out(tiff);
  if (tiff.size() < 8) return out;
  // An 'M' first byte (MM) means big-endian; anything else is read little-endian.
  const bool big = tiff[0] == 'M';
  const auto byte = [&](std::size_t at) { return std::uint32_t(static_cast<unsigned char>(tiff[at])); };
  const auto u16 = [&](std::size_t at) { return big ? byte(at) << 8 | byte(at + 1) : byte(at + 1) << 8 | byte(at); };
  const auto u32 = [&](std::size_t at) { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
  const std::size_t main = u32(4);
  // The main directory's two-byte entry count must lie inside the block.
  if (main > tiff.size() - 2) return out;
  // The link follows the count and the 12-byte entries: main = 8 with 3 entries puts it at 8 + 2 +
  // 36 = 46.
  const std::size_t link = main + 2 + 12 * std::size_t(u16(main));
  if (link <= tiff.size() - 4) out.replace(link, 4, 4, '\0');
  return out;
}

std::vector<FindingDraft> libexif_findings(std::string_view tiff) {
  if (tiff.empty()) return {};
  // The memory libexif may allocate is bounded from the block's size.
  ExifMemoryLimit memory(exif_memory_limit(tiff.size()));
  if (!memory.mem()) return {};
  ExifData* data = exif_data_new_mem(memory.mem());
  if (!data) return {};
  exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // The "Exif" header and two zero bytes go first, the form exif_data_load_data takes.
  const std::string buffer = std::string("Exif\0\0", 6) + without_thumbnail_link(tiff);
  exif_data_load_data(data, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned>(buffer.size()));
  std::vector<FindingDraft> found = exif_data_findings(*data);
  exif_data_unref(data);
  return found;
}

}  // namespace lomarin::picture::testing
