// What the metadata steps inflate of a PNG full of compressed text chunks, counted:
// the EXIF step one chunk, the XMP step its own chunks within a fixed total,
// whatever else the file holds.
#include <gtest/gtest.h>

#include <string>

#include "exif_builder.hpp"
#include "png_chunks.hpp"
#include "picture/exif_block.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/png_limits.hpp"
#include "picture/png_xmp.hpp"

namespace lomarin::picture {
namespace {

using testing::Dir;
using testing::TextForm;

std::string paris_profile_text() {
  const std::string tiff = testing::TiffBuilder()
                               .text(Dir::Gps, 1, "N").rationals(Dir::Gps, 2, {{48, 1}, {51, 1}, {2400, 100}})
                               .text(Dir::Gps, 3, "E").rationals(Dir::Gps, 4, {{2, 1}, {21, 1}, {300, 100}})
                               .build();
  return testing::raw_profile_text("exif", std::string("Exif\0\0", 6) + tiff);
}

// Hundreds of compressed chunks that each inflate to 1 MiB, of every kind the
// steps look at and of others, then a raw profile and an XMP packet: what would
// inflate to more than 400 MiB is read within the steps' bounds.
TEST(PngInflateBound, ManyCompressedChunksAreCountedWithinTheBounds) {
  const std::string mebibyte_chunk_text = testing::deflated(std::string(1u << 20, ' '));
  const auto chunk = [&](std::string_view type, std::string_view head) {
    return testing::png_chunk(type, std::string(head) + mebibyte_chunk_text);
  };
  std::string chunks;
  for (int i = 0; i < 200; ++i) chunks += chunk("zTXt", std::string("Comment\0\0", 9));
  for (int i = 0; i < 200; ++i) chunks += chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22));
  const std::string profile_text = paris_profile_text();
  chunks += testing::text_chunk(TextForm::Compressed, "Raw profile type exif", profile_text);
  chunks += testing::text_chunk(TextForm::InternationalCompressed, "XML:com.adobe.xmp", "<x:xmpmeta/>");
  const std::string file = testing::png_with_chunks(chunks);

  PngInflateCount exif;
  const auto block = find_exif_block(file, &exif);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(exif.chunks, 1u);
  EXPECT_EQ(exif.bytes, profile_text.size());
  ASSERT_EQ(exif_findings(file).size(), 1u);
  EXPECT_EQ(exif_findings(file)[0].label, "Location: 48.85667, 2.35083");

  PngInflateCount xmp;
  // The packet lies past what the XMP step inflates: it is not seen.
  EXPECT_FALSE(png_encoded_xmp(file, &xmp));
  EXPECT_LE(xmp.chunks, kPngInflateChunks);
  EXPECT_LE(xmp.bytes, kPngInflateLimit);
  EXPECT_GE(xmp.bytes, kPngInflateLimit - (1u << 20)) << "the bound is used, not more";
  EXPECT_TRUE(xmp_findings(file).empty());
}

// Thousands of small chunks: the number started is bounded as well, and a packet
// among the first ones is found, its chunk the last inflated.
TEST(PngInflateBound, ManySmallChunksStopAtTheChunkBound) {
  const std::string empty = testing::text_chunk(TextForm::InternationalCompressed, "XML:com.adobe.xmp", "<?xpacket?>");
  const std::string packet = testing::text_chunk(TextForm::InternationalCompressed, "XML:com.adobe.xmp", "<x:xmpmeta/>");
  std::string many;
  for (int i = 0; i < 5000; ++i) many += empty;
  PngInflateCount count;
  EXPECT_FALSE(png_encoded_xmp(testing::png_with_chunks(many + packet), &count));
  EXPECT_EQ(count.chunks, kPngInflateChunks);

  std::string few;
  for (std::size_t i = 0; i + 1 < kPngInflateChunks; ++i) few += empty;
  count = {};
  EXPECT_TRUE(png_encoded_xmp(testing::png_with_chunks(few + packet + many), &count));
  EXPECT_EQ(count.chunks, kPngInflateChunks);
  EXPECT_EQ(count.bytes, (kPngInflateChunks - 1) * 11 + 12);
}

}  // namespace
}  // namespace lomarin::picture
