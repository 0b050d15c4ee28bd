// XMP kept as ImageMagick's `convert` keeps it when it turns a JPEG holding XMP
// into a PNG: a zTXt chunk "Raw profile type xmp" holding the packet in the hex
// form of "Raw profile type exif", before the pixels, with the EXIF in an eXIf
// chunk after them. The chunks are written here with zlib, in that form; the
// other text chunk forms are read alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "bounded_run.hpp"
#include "exif_builder.hpp"
#include "fixtures.hpp"
#include "png_chunks.hpp"
#include "picture/analyze.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/png_limits.hpp"
#include "picture/png_xmp.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

using testing::Dir;
using testing::TextForm;

constexpr std::string_view kKeyword = "Raw profile type xmp";
constexpr std::string_view kMarker = "<x:xmpmeta";

// The packet exiftool writes into a JPEG, as ImageMagick carries it over: single
// quotes, and the writer's padding before the end.
std::string packet(std::string_view marker = kMarker) {
  std::string out =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n" + std::string(marker) +
      " xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n"
      " <rdf:Description rdf:about=''\n  xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'>\n"
      "  <xmpMM:DocumentID>xmp.did:1234</xmpMM:DocumentID>\n </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  for (int i = 0; i < 24; ++i) out += std::string(100, ' ') + "\n";
  return out + "<?xpacket end='w'?>";
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    out += kHex[static_cast<unsigned char>(ch) >> 4];
    out += kHex[static_cast<unsigned char>(ch) & 0xF];
  }
  return out;
}

// "\n<name>\n<length right-aligned in 8>\n<hex on one line>"
std::string one_line_profile(std::size_t length, std::string_view digits) {
  std::string n = std::to_string(length);
  return "\nxmp\n" + std::string(n.size() < 8 ? 8 - n.size() : 0, ' ') + n + "\n" + std::string(digits);
}

std::size_t xmp_count(const std::string& file) {
  const auto found = xmp_findings(file);
  for (const auto& f : found) EXPECT_EQ(f.kind, "xmp");
  return found.size();
}

constexpr TextForm kForms[] = {TextForm::Plain, TextForm::Compressed, TextForm::International,
                               TextForm::InternationalCompressed};

TEST(PngXmpProfile, ImageMagicksFormInEveryTextChunkGivesOneFinding) {
  const std::string as_written = testing::raw_profile_text("xmp", packet());
  ASSERT_EQ(packet().size(), 2809u);
  ASSERT_EQ(as_written.substr(0, 14), "\nxmp\n    2809\n");  // the length right-aligned in eight
  for (const TextForm form : kForms) {
    const std::string chunk = testing::text_chunk(form, kKeyword, as_written);
    const std::string where = testing::text_form_name(form);
    EXPECT_EQ(xmp_count(testing::png_with_chunks(chunk)), 1u) << where << ", before the pixels";
    EXPECT_EQ(xmp_count(testing::png_with_chunks("", chunk)), 1u) << where << ", after the pixels";
  }
}

TEST(PngXmpProfile, OnlyAWholeMarkerAmongTheProfilesBytesCounts) {
  const std::string bytes = packet();
  const std::size_t marker_at = bytes.find(kMarker);
  const std::string digits = hex(bytes);
  std::string upper = digits;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
  std::string spaced;  // a new line between the two digits of every byte
  for (std::size_t i = 0; i < digits.size(); i += 2) spaced += digits.substr(i, 1) + "\n" + digits.substr(i + 1, 1);
  std::string bad_before = digits;
  bad_before[2 * marker_at - 2] = 'g';
  std::string bad_after = digits;
  bad_after[2 * (marker_at + kMarker.size()) + 1] = 'g';

  struct Case {
    const char* what;
    std::string keyword;
    std::string text;
    std::size_t findings;
  };
  const Case cases[] = {
      {"as ImageMagick writes it", std::string(kKeyword), testing::raw_profile_text("xmp", bytes), 1},
      {"upper-case digits on one line", std::string(kKeyword), one_line_profile(bytes.size(), upper), 1},
      {"a new line inside every byte", std::string(kKeyword), one_line_profile(bytes.size(), spaced), 1},
      {"a digit that is not hex after the marker", std::string(kKeyword), one_line_profile(bytes.size(), bad_after), 1},
      {"a digit that is not hex before the marker", std::string(kKeyword), one_line_profile(bytes.size(), bad_before),
       0},
      {"a declared length that ends before the marker", std::string(kKeyword),
       one_line_profile(marker_at + kMarker.size() - 1, digits), 0},
      {"a declared length that ends with the marker", std::string(kKeyword),
       one_line_profile(marker_at + kMarker.size(), digits), 1},
      {"a packet without the whole marker", std::string(kKeyword),
       testing::raw_profile_text("xmp", packet("<x:xmpmet")), 0},
      {"under another profile's name", "Raw profile type iptc", testing::raw_profile_text("iptc", bytes), 0},
  };
  for (const Case& c : cases) {
    for (const TextForm form : {TextForm::Plain, TextForm::Compressed}) {
      const std::string file = testing::png_with_chunks(testing::text_chunk(form, c.keyword, c.text));
      EXPECT_EQ(xmp_count(file), c.findings) << c.what << " in a " << testing::text_form_name(form);
    }
  }
}

// However many places hold the packet, the file gives one finding.
TEST(PngXmpProfile, ManySourcesGiveOneFinding) {
  const std::string profile = testing::raw_profile_text("xmp", packet());
  const std::string raw_z = testing::text_chunk(TextForm::Compressed, kKeyword, profile);
  const std::string raw_t = testing::text_chunk(TextForm::Plain, kKeyword, profile);
  const std::string itxt_z = testing::text_chunk(TextForm::InternationalCompressed, "XML:com.adobe.xmp", packet());
  const std::string itxt = testing::text_chunk(TextForm::International, "XML:com.adobe.xmp", packet());
  for (const auto& [what, file] : {
           std::pair{"two hex profiles", testing::png_with_chunks(raw_z + raw_t)},
           std::pair{"a hex profile and a compressed packet", testing::png_with_chunks(raw_z, itxt_z)},
           std::pair{"a packet as it is, then a hex profile", testing::png_with_chunks(itxt + raw_z)},
           std::pair{"every form at once", testing::png_with_chunks(itxt + raw_t + raw_z, itxt_z + raw_z)},
       })
    EXPECT_EQ(xmp_count(file), 1u) << what;
}

// The marker is found wherever the 64 KiB pieces in which a text is read cut its
// digits, whether the text is compressed or not.
TEST(PngXmpProfile, TheMarkerAcrossPiecesOfTheText) {
  constexpr std::size_t kPiece = std::size_t(64) << 10;
  const std::string bytes = std::string(30000, ' ') + packet();
  const std::string text = one_line_profile(bytes.size(), hex(bytes));
  const std::size_t marker_digits = text.find(hex(kMarker));
  ASSERT_LT(marker_digits, kPiece - 2 * kMarker.size());
  for (std::size_t before = 1; before < 2 * kMarker.size(); ++before) {
    // White space before the name moves the marker's digits across the border.
    const std::string moved = std::string(kPiece - before - marker_digits, '\n') + text;
    ASSERT_EQ(moved.find(hex(kMarker)), kPiece - before);
    for (const TextForm form : {TextForm::Plain, TextForm::Compressed}) {
      const std::string file = testing::png_with_chunks(testing::text_chunk(form, kKeyword, moved));
      EXPECT_EQ(xmp_count(file), 1u) << before << " digits before the border in a " << testing::text_form_name(form);
    }
  }
}

// A text is read up to the chunk cap: a marker whose last digit is the cap's last
// byte is found, one a byte further is not.
TEST(PngXmpProfile, TextsAreReadUpToTheChunkCap) {
  const std::string text = testing::raw_profile_text("xmp", packet());
  const std::size_t marker_end = text.find(hex(kMarker)) + 2 * kMarker.size();
  for (const std::size_t end : {kPngChunkLimit, kPngChunkLimit + 1}) {
    const std::string padded = std::string(end - marker_end, '\n') + text;
    for (const TextForm form : {TextForm::Plain, TextForm::Compressed}) {
      const std::string file = testing::png_with_chunks(testing::text_chunk(form, kKeyword, padded));
      EXPECT_EQ(xmp_count(file), end <= kPngChunkLimit ? 1u : 0u)
          << "the marker ending at byte " << end << " of a " << testing::text_form_name(form);
    }
  }
}

// Compressed profiles count in the same bound as the compressed packets: past
// it, none is inflated.
TEST(PngXmpProfile, CompressedProfilesShareTheInflateBound) {
  const std::string mebibyte = testing::deflated(std::string(1u << 20, '\n'));
  const std::string blank = testing::png_chunk("zTXt", std::string(kKeyword) + std::string(2, '\0') + mebibyte);
  std::string chunks;
  for (int i = 0; i < 40; ++i) chunks += blank;
  const std::string profile =
      testing::text_chunk(TextForm::Compressed, kKeyword, testing::raw_profile_text("xmp", packet()));
  PngInflateCount count;
  EXPECT_FALSE(png_encoded_xmp(testing::png_with_chunks(chunks + profile), &count));
  EXPECT_LE(count.chunks, kPngInflateChunks);
  EXPECT_LE(count.bytes, kPngInflateLimit);
  EXPECT_GE(count.bytes, kPngInflateLimit - (1u << 20)) << "the bound is used, not more";

  // Within the bound, the profile is the last chunk inflated.
  count = {};
  EXPECT_TRUE(png_encoded_xmp(testing::png_with_chunks(blank + blank + blank + profile + chunks), &count));
  EXPECT_EQ(count.chunks, 4u);
}

// The whole analysis of a PNG laid out as `convert` writes it from a JPEG holding
// EXIF and XMP: the location from the eXIf chunk and the one "xmp" finding.
TEST(PngXmpProfile, TheAnalysisOfConvertsOutputGivesTheLocationAndTheXmp) {
  const std::string tiff = testing::TiffBuilder()
                               .text(Dir::Gps, 1, "N").rationals(Dir::Gps, 2, {{48, 1}, {51, 1}, {594, 25}})
                               .text(Dir::Gps, 3, "E").rationals(Dir::Gps, 4, {{2, 1}, {21, 1}, {72, 25}})
                               .build();
  std::string png = fixtures::png(64, 64, 0, 8, std::vector<std::uint8_t>(64 * 64, 200));
  png.insert(8 + 25, testing::text_chunk(TextForm::Compressed, kKeyword, testing::raw_profile_text("xmp", packet())));
  png.insert(png.size() - 12, testing::png_chunk("eXIf", tiff) +
                                  testing::text_chunk(TextForm::Plain, "xmpMM:DocumentID", "xmp.did:1234"));
  ASSERT_EQ(png.find(kMarker), std::string::npos);

  lomarin::testing::TempDir dir;
  fixtures::write(dir.path() / "converted.png", png);
  auto r = analyze_picture((dir.path() / "converted.png").string(), picture_engines(), testing::kAmpleTimes);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> metadata;
  for (const Finding& f : r->findings)
    if (f.kind == "gps" || f.kind == "xmp") metadata.push_back(f.kind + " " + f.label);
  EXPECT_EQ(metadata, (std::vector<std::string>{"gps Location: 48.85660, 2.35080", "xmp Editing history (XMP)"}));
}

}  // namespace
}  // namespace lomarin::picture
