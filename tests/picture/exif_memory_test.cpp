#include "picture/exif_memory.hpp"

#include <gtest/gtest.h>

#include <string>

#include <libexif/exif-data.h>

#include "exif_builder.hpp"
#include "fixture_images.hpp"
#include "peak_memory.hpp"
#include "picture/exif_block.hpp"
#include "picture/metadata_scan.hpp"
#include "support/files.hpp"

namespace lomarin::picture {
namespace {

// A block under 64 KiB (so libexif reads it) whose main directory holds 2600
// fields that all point at one 32000-byte value, and whose Exif, GPS and
// interoperability pointers all lead back to that directory.
std::string shared_value_block() {
  const auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  const std::uint32_t fields = 2600, value_size = 32000;
  const std::uint32_t main = 8, value = main + 2 + 12 * (fields + 3) + 4;
  std::string tiff = std::string("II*\0", 4) + le(main, 4) + le(fields + 3, 2);
  for (std::uint32_t i = 0; i < fields; ++i) tiff += le(0x1000 + i, 2) + le(testing::Ascii, 2) + le(value_size, 4) + le(value, 4);
  for (std::uint16_t pointer : {0x8769, 0x8825, 0xA005}) tiff += le(pointer, 2) + le(testing::Long, 2) + le(1, 4) + le(main, 4);
  tiff += le(0, 4) + std::string(value_size - 1, 'x') + '\0';
  return tiff;
}

// Loads `tiff` with libexif through `limit`, every tag kept, as the scan does.
void load(const std::string& tiff, ExifMemoryLimit& limit) {
  ExifData* data = exif_data_new_mem(limit.mem());
  ASSERT_NE(data, nullptr);
  exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  const std::string buffer = std::string("Exif\0\0", 6) + tiff;
  exif_data_load_data(data, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned>(buffer.size()));
  exif_data_unref(data);
}

TEST(ExifMemory, FieldsSharingOneValueStayWithinTheLimit) {
  const std::string tiff = shared_value_block();
  ASSERT_LT(tiff.size() + 6, 0xFFFEu);
  ExifMemoryLimit limit(exif_memory_limit(tiff.size()));
  load(tiff, limit);
  EXPECT_TRUE(limit.refused());
  EXPECT_LE(limit.peak(), exif_memory_limit(tiff.size()));

  // The whole scan of a PNG holding that block grows the process by little.
  const std::string png = testing::png_with_exif(tiff);
  const auto growth = peak_growth_mib([&] { (void)exif_findings(png); });
  ASSERT_TRUE(growth.has_value());
  EXPECT_LT(*growth, 48.0) << "MiB, for a block of " << tiff.size() << " bytes";
}

// A block under 64 KiB whose main directory holds 2000 fields that all point at
// one value of 23034 bytes, then the GPS pointer: the scan copies only the fields
// it makes findings from, so the location after them is found, where libexif,
// holding every field until the limit refused more, lost it.
TEST(ExifMemory, ALocationAfterFieldsSharingOneValueIsFound) {
  const auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  const std::uint32_t fields = 2000, value_size = 23034;
  const std::uint32_t main = 8, gps = main + 2 + 12 * (fields + 1) + 4, coordinates = gps + 2 + 24 + 4;
  const std::uint32_t value = coordinates + 48;
  std::string tiff = std::string("II*\0", 4) + le(main, 4) + le(fields + 1, 2);
  for (std::uint32_t i = 0; i < fields; ++i) tiff += le(0x1000 + i, 2) + le(testing::Ascii, 2) + le(value_size, 4) + le(value, 4);
  tiff += le(0x8825, 2) + le(testing::Long, 2) + le(1, 4) + le(gps, 4) + le(0, 4);
  tiff += le(2, 2) + le(2, 2) + le(testing::Rational, 2) + le(3, 4) + le(coordinates, 4);
  tiff += le(4, 2) + le(testing::Rational, 2) + le(3, 4) + le(coordinates + 24, 4) + le(0, 4);
  for (std::uint32_t v : {52u, 1u, 30u, 1u, 0u, 1u, 13u, 1u, 24u, 1u, 36u, 1u}) tiff += le(v, 4);
  tiff += std::string(value_size - 1, 'x') + '\0';
  ASSERT_LT(tiff.size() + 6, 0xFFFEu);
  ASSERT_GT(std::size_t(fields) * value_size, exif_memory_limit(tiff.size()));  // more than libexif may hold

  const auto found = exif_findings(testing::png_with_exif(tiff));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "Location: 52.50000, 13.41000");
}

TEST(ExifMemory, CameraFilesFitTheirLimit) {
  for (const char* name : {"exif-all.jpg", "all-kinds.jpg", "face.jpg"}) {
    const std::string file = lomarin::testing::read_file(testing::fixture(name));
    const auto block = find_exif_block(file);
    if (!block) continue;
    const std::string tiff(block->bytes());
    ExifMemoryLimit limit(exif_memory_limit(tiff.size()));
    load(tiff, limit);
    EXPECT_FALSE(limit.refused()) << name;
    EXPECT_GT(limit.peak(), 0u) << name;
  }
}

}  // namespace
}  // namespace lomarin::picture
