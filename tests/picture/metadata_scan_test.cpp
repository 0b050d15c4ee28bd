/*
 * Tests that the metadata scan turns a picture's EXIF and XMP into finding rows, each with a kind,
 * label, detail and severity. Blocks are built in memory with TiffBuilder, wrapped in a JPEG, PNG
 * or WebP container or left as bare TIFF, and passed to exif_findings or xmp_findings. Most
 * expectations are also checked against the libexif oracle, so both readers must give the same
 * labels for the same bytes. ExifWalkWork records how many directories and entries the walk
 * visited and whether it stopped early. Damaged, truncated and oversized blocks check that the
 * reader stays inside its input and does not read any directory twice.
 */
#include "picture/metadata_scan.hpp"

#include <gtest/gtest.h>

#include <random>

#include "exif_builder.hpp"
#include "fixture_images.hpp"
#include "libexif_oracle.hpp"
#include "support/files.hpp"
#include "picture/exif_block.hpp"

namespace lomarin::picture {
namespace {

using testing::Dir;
using testing::TiffBuilder;

// Tag numbers of the GPS reference and coordinate fields, written into Dir::Gps.
constexpr std::uint16_t kLatRef = 1, kLat = 2, kLonRef = 3, kLon = 4;
// Main-directory tags; a serial number is read only from the Exif directory, as a later case
// shows.
constexpr std::uint16_t kMake = 271, kModel = 272, kSoftware = 305, kArtist = 315, kRights = 33432;
constexpr std::uint16_t kTaken = 36867, kSerial = 42033;

// Reduces findings to their labels, so one expected vector compares both which rows appear and
// their order.
std::vector<std::string> labels(const std::vector<FindingDraft>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.label);
  return out;
}
// Runs the scan on a whole file's bytes, in any container or as bare TIFF.
std::vector<std::string> labels(const std::string& file) { return labels(exif_findings(file)); }

// Wraps the built block in a JPEG before scanning.
std::vector<std::string> labels(const TiffBuilder& b) { return labels(testing::jpeg_with_exif(b.build())); }

// Degrees, minutes and seconds as rationals: 52 + 30/60 = 52.5 and 13 + 24/60 + 36/3600 = 13.41;
// the two references decide the signs.
TiffBuilder berlin(const char* lat_ref, const char* lon_ref) {
  TiffBuilder b;
  b.text(Dir::Gps, kLatRef, lat_ref).rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}});
  b.text(Dir::Gps, kLonRef, lon_ref).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
  return b;
}

// Rows come out in a fixed order by kind (location, camera, serial, date, names, software), not in
// the order the fields were added to the builder.
TEST(ExifFindings, EveryRowInOrderWithItsTexts) {
  TiffBuilder b = berlin("N", "E");
  b.text(Dir::Main, kMake, "Canon").text(Dir::Main, kModel, "EOS 5D");
  b.text(Dir::Exif, kSerial, "0123456789").text(Dir::Exif, kTaken, "2023:05:01 12:00:00");
  b.text(Dir::Main, kArtist, "Jane Roe").text(Dir::Main, kRights, "Jane Roe 2023").text(Dir::Main, kSoftware, "GIMP 2.10");
  ExifWalkWork work;
  const auto found = exif_findings(testing::jpeg_with_exif(b.build()), &work);
  // The walk of an ordinary block: its main, Exif and GPS directories, each once.
  EXPECT_FALSE(work.cut_short);
  EXPECT_EQ(work.directories, 3u);
  // Eleven fields and two pointers in all, so every entry of each directory is counted exactly
  // once.
  EXPECT_EQ(work.entries, 7u + 2u + 4u);  // five fields and two pointers; serial and date; the location
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& f : found) {
    // Metadata rows point at no region of the picture.
    EXPECT_FALSE(f.region.has_value());
    got.emplace_back(f.kind, f.label, f.severity);
  }
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"gps", "Location: 52.50000, 13.41000", "exposed"},
      {"device", "Camera: Canon EOS 5D", "attention"},
      {"serial", "Camera serial number: 0123456789", "exposed"},
      {"timestamp", "Taken: 2023-05-01 12:00:00", "info"},
      {"author", "Name in file: Jane Roe", "exposed"},
      {"author", "Name in file: Jane Roe 2023", "exposed"},
      {"software", "Edited with: GIMP 2.10", "info"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(found[0].detail, "The exact place this photo was taken. Anyone who downloads it can find it on a map.");
  EXPECT_EQ(found[1].detail, "Links this picture to your other photos from the same device.");
  EXPECT_EQ(found[2].detail, "A unique ID that ties every photo from this camera together.");
  EXPECT_EQ(found[3].detail, "Reveals when you were somewhere.");
  EXPECT_EQ(found[4].detail, "Your name is stored inside the file.");
  EXPECT_EQ(found[6].detail, "Shows the apps and versions you use.");
}

struct Case {
  const char* name;
  TiffBuilder block;
  std::vector<std::string> expected;
};

// Each case is scanned by both readers, so these texts are what libexif's view of the same block
// must also yield.
TEST(ExifFindings, FieldTextsAndWhenRowsAreMade) {
  using V = std::vector<std::string>;
  // A location row needs three unsigned rationals in each coordinate; zero denominators still give
  // a row, 1/0 becoming inf (negated to -inf by "S") and 0/0 becoming NaN. Make and model are
  // joined by one space even when one is empty. A serial of spaces gives no row, but a blank date
  // gives "unknown". A date's first nineteen characters are rewritten with dashes; other forms
  // pass through unchanged. Non-ASCII bytes, quotes and backslashes are escaped, and several
  // strings in one field are joined with a quoted comma.
  const std::vector<Case> cases = {
      {"south and west", berlin("S", "W"), V{"Location: -52.50000, -13.41000"}},
      {"lower-case references leave the sign", berlin("s", "w"), V{"Location: 52.50000, 13.41000"}},
      {"no references", TiffBuilder().rationals(Dir::Gps, kLat, {{1, 2}, {0, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{1, 3}, {0, 1}, {0, 1}}),
       V{"Location: 0.50000, 0.33333"}},
      {"two values only", TiffBuilder().rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}}).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}}),
       V{}},
      {"signed rationals", TiffBuilder().rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}}, testing::SRational).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}}),
       V{}},
      {"zero denominators", TiffBuilder().rationals(Dir::Gps, kLat, {{1, 0}, {0, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{0, 0}, {0, 1}, {0, 1}}).text(Dir::Gps, kLatRef, "S"),
       V{"Location: -inf, NaN"}},
      {"make alone", TiffBuilder().text(Dir::Main, kMake, "M1"), V{"Camera: M1"}},
      {"model alone", TiffBuilder().text(Dir::Main, kModel, "X"), V{"Camera: X"}},
      {"empty make keeps its place", TiffBuilder().text(Dir::Main, kMake, "").text(Dir::Main, kModel, "X"), V{"Camera:  X"}},
      {"make of numbers", TiffBuilder().shorts(Dir::Main, kMake, {5, 6}), V{"Camera: 5, 6"}},
      {"serial of spaces", TiffBuilder().text(Dir::Exif, kSerial, "    "), V{}},
      {"serial in the main directory is not read", TiffBuilder().text(Dir::Main, kSerial, "77"), V{}},
      {"blank date", TiffBuilder().text(Dir::Exif, kTaken, "                   "), V{"Taken: unknown"}},
      {"blank date with colons", TiffBuilder().text(Dir::Exif, kTaken, "    :  :     :  :  "), V{"Taken: unknown"}},
      {"date with more after it", TiffBuilder().text(Dir::Exif, kTaken, "2023:05:01 12:00:00.25"), V{"Taken: 2023-05-01 12:00:00"}},
      {"date of another form", TiffBuilder().text(Dir::Exif, kTaken, "2023-05-01 noon"), V{"Taken: 2023-05-01 noon"}},
      {"empty date", TiffBuilder().ascii(Dir::Exif, kTaken, std::string(1, '\0')), V{"Taken: "}},
      {"artist with UTF-8", TiffBuilder().text(Dir::Main, kArtist, "Ren\xC3\xA9"), V{"Name in file: Ren\\xc3\\xa9"}},
      {"artist with quotes and a backslash", TiffBuilder().text(Dir::Main, kArtist, "\"Jo\" a\\b"),
       V{"Name in file: \\\"Jo\\\" a\\\\b"}},
      {"artist of two strings", TiffBuilder().ascii(Dir::Main, kArtist, std::string("a\0b\0", 4)), V{"Name in file: a\", \"b"}},
      {"artist padded with spaces", TiffBuilder().text(Dir::Main, kArtist, "  Jane  "), V{"Name in file: Jane"}},
      {"rights holder alone", TiffBuilder().text(Dir::Main, kRights, "ACME"), V{"Name in file: ACME"}},
      {"empty software", TiffBuilder().text(Dir::Main, kSoftware, ""), V{}},
      {"thumbnail directory is not read", TiffBuilder().text(Dir::Thumbnail, kMake, "Thumb"), V{}},
      {"unknown tags are kept but unused", TiffBuilder().text(Dir::Main, 0xC6F3, "x").text(Dir::Main, kSoftware, "ok"),
       V{"Edited with: ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels(c.block), c.expected) << c.name;
    // libexif reads the bare block, so any difference between the readers shows up as a separate
    // failure.
    EXPECT_EQ(labels(testing::libexif_findings(c.block.build())), c.expected) << c.name << ", read by libexif";
  }
}

// A big-endian block gives the same rows in every supported container and as bare TIFF.
TEST(ExifFindings, BigEndianBlocksAndEveryContainer) {
  TiffBuilder big(true);
  big.text(Dir::Main, kMake, "Nikon").rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
  const std::vector<std::string> want = {"Location: 52.50000, 13.41000", "Camera: Nikon"};
  const std::string tiff = big.build();
  EXPECT_EQ(labels(testing::jpeg_with_exif(tiff)), want);
  EXPECT_EQ(labels(testing::png_with_exif(tiff)), want);
  EXPECT_EQ(labels(testing::webp_with_exif(tiff)), want);
  EXPECT_EQ(labels(tiff), want);
  // A GIF or BMP signature before the TIFF bytes means no block is looked for, so nothing is
  // found.
  EXPECT_EQ(labels(std::string("GIF89a") + tiff), std::vector<std::string>{});
  EXPECT_EQ(labels(std::string("BM") + tiff), std::vector<std::string>{});
}

// No rows from an empty file, a four-byte file with no block, an empty EXIF payload, or a payload
// without a TIFF header.
TEST(ExifFindings, FilesWithoutABlockGiveNothing) {
  EXPECT_TRUE(exif_findings("").empty());
  EXPECT_TRUE(exif_findings("\xFF\xD8\xFF\xD9").empty());
  EXPECT_TRUE(exif_findings(testing::jpeg_with_exif("")).empty());
  EXPECT_TRUE(exif_findings(testing::jpeg_with_exif("not a tiff header")).empty());
}

// Five decimals with a dot, rounded: 13.410004999 rounds down to 13.41000, 2/3 rounds up to
// 0.66667, and a tiny negative keeps its minus sign.
TEST(ExifFindings, FormatsCoordinatesWithoutTheLocale) {
  EXPECT_EQ(format_coordinate(52.5), "52.50000");
  EXPECT_EQ(format_coordinate(-0.000004), "-0.00000");
  EXPECT_EQ(format_coordinate(13.410004999), "13.41000");
  EXPECT_EQ(format_coordinate(1.0 / 3.0), "0.33333");
  EXPECT_EQ(format_coordinate(2.0 / 3.0), "0.66667");
}

TEST(ExifBlock, LengthsThatPointPastTheEndAreRefused) {
  const std::string tiff = TiffBuilder().text(Dir::Main, kMake, "M").build();
  std::string jpeg = testing::jpeg_with_exif(tiff);
  // Cutting ten bytes leaves the segment's declared length pointing past the end of the file.
  jpeg.resize(jpeg.size() - 10);  // the APP1 segment now runs past the end
  EXPECT_FALSE(find_exif_block(jpeg).has_value());
  std::string png = testing::png_with_exif(tiff);
  png[8 + 25 + 3] = '\x7F';  // the eXIf chunk's length, far too large
  EXPECT_FALSE(find_exif_block(png).has_value());
  ASSERT_TRUE(find_exif_block(testing::webp_with_exif(tiff)).has_value());
  // The WebP chunk gives back exactly the bytes that were built, with nothing added or cut.
  EXPECT_EQ(find_exif_block(testing::webp_with_exif(tiff))->bytes(), tiff);
}

// Damaged blocks: every byte flipped in turn, cut at every length, and random
// changes; the reader ends without reading out of bounds (run under ASan too),
// and finds in each what libexif finds. libexif is given the block with its
// thumbnail link cleared, which in a damaged block may be a value's bytes too, so
// the scan is given the same bytes.
TEST(ExifFindings, DamagedBlocksNeverBreakTheReader) {
  TiffBuilder b = berlin("N", "E");
  b.text(Dir::Main, kMake, "Canon").text(Dir::Exif, kTaken, "2023:05:01 12:00:00").text(Dir::Main, kArtist, "Jane");
  b.text(Dir::Exif, kSerial, "0123").text(Dir::Main, kSoftware, "GIMP").text(Dir::Thumbnail, kMake, "Thumb");
  // The block has a thumbnail directory too, so damage can also hit its link and fields.
  const std::string tiff = b.build();
  std::size_t runs = 0;
  // Compares the scan of the wrapped file with libexif's reading of the raw block and counts the
  // comparisons.
  const auto as_libexif = [&](const std::string& t, const std::string& file) {
    EXPECT_EQ(labels(file), labels(testing::libexif_findings(t))) << ::testing::PrintToString(t);
    ++runs;
  };
  for (std::size_t i = 0; i < tiff.size(); ++i) {
    // Each byte in turn is set to four values, both signed-char extremes among them.
    for (unsigned char v : {0x00, 0xFF, 0x7F, 0x80}) {
      std::string t = tiff;
      t[i] = static_cast<char>(v);
      as_libexif(t, testing::jpeg_with_exif(testing::without_thumbnail_link(t)));
    }
    // The block cut to every length from zero up to one byte short of whole.
    const std::string cut = tiff.substr(0, i);
    as_libexif(cut, testing::jpeg_with_exif(testing::without_thumbnail_link(cut)));
  }
  // A fixed seed makes the random damage the same on every run.
  std::mt19937 rng(1234);
  for (int n = 0; n < 2000; ++n) {
    std::string t = tiff;
    // One to eight bytes changed per block.
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int c = 0; c < changes; ++c) t[rng() % t.size()] = static_cast<char>(rng() & 0xFF);
    // The random cases go through the PNG container, the fixed ones above through JPEG.
    as_libexif(t, testing::png_with_exif(testing::without_thumbnail_link(t)));
  }
  // Five comparisons per byte (four values and one cut), plus the random ones.
  EXPECT_EQ(runs, 5 * tiff.size() + 2000);
}

// The marker is found anywhere in the file bytes, even after non-XMP data.
TEST(XmpFindings, ExactCaseSensitiveMarkerAnywhere) {
  const auto found = xmp_findings(std::string("\xFF\xD8\xFF junk <x:xmpmeta xmlns:x='adobe:ns:meta/'>", 45));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, "xmp");
  EXPECT_EQ(found[0].label, "Editing history (XMP)");
  EXPECT_EQ(found[0].detail, "Editors store document IDs and history that can link files together.");
  EXPECT_EQ(found[0].severity, "attention");
  EXPECT_FALSE(found[0].region.has_value());
  // Matching is case-sensitive: an upper-case marker is ignored.
  EXPECT_TRUE(xmp_findings("....<X:XMPMETA>....").empty());
  EXPECT_EQ(xmp_findings("<x:xmpmeta").size(), 1u);
  // The marker must be complete; one character short gives nothing.
  EXPECT_TRUE(xmp_findings("<x:xmpmet").empty());
}

}  // namespace
}  // namespace lomarin::picture

namespace lomarin::picture {
namespace {

// A photo written by exiftool, as a camera and an editor leave it.
TEST(ExifFindings, FixturePhotoWrittenByAnotherTool) {
  const std::string bytes = lomarin::testing::read_file(testing::fixture("exif-all.jpg"));
  // A missing fixture fails here rather than passing on an empty file that yields no rows.
  ASSERT_FALSE(bytes.empty());
  ExifWalkWork work;
  (void)exif_findings(bytes, &work);
  EXPECT_FALSE(work.cut_short);
  EXPECT_GE(work.directories, 3u);
  // The exact count depends on which optional directories the fixture carries.
  EXPECT_LE(work.directories, 5u);  // with the interoperability directory
  // Make and model are joined even when the model repeats the make.
  EXPECT_EQ(labels(bytes), (std::vector<std::string>{
                               "Location: 52.50000, 13.41000",
                               "Camera: Canon Canon EOS 5D Mark IV",
                               "Camera serial number: 012345678901",
                               "Taken: 2023-05-01 12:00:00",
                               "Name in file: Jane Roe",
                               "Name in file: Jane Roe 2023",
                               "Edited with: GIMP 2.10.34",
                           }));
  // libexif, given the block found in the fixture, agrees with the scan of the whole file.
  EXPECT_EQ(labels(testing::libexif_findings(find_exif_block(bytes)->bytes())), labels(bytes));
  EXPECT_TRUE(xmp_findings(bytes).empty());
  const std::string xmp = lomarin::testing::read_file(testing::fixture("xmp.jpg"));
  EXPECT_EQ(xmp_findings(xmp).size(), 1u);
  // The XMP fixture gives the XMP row but no EXIF rows.
  EXPECT_TRUE(exif_findings(xmp).empty());
}

// The GPS offset a block's main directory points to.
std::uint32_t gps_offset(const std::string& tiff) {
  // Reads two bytes little-endian, the order of a block built without the big-endian flag.
  const auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(tiff[at])) | std::uint32_t(std::uint8_t(tiff[at + 1])) << 8; };
  // The main directory's offset sits in header bytes 4 to 7.
  const std::uint32_t main = u16(4) | u16(6) << 16;
  for (std::uint32_t i = 0, n = u16(main); i < n; ++i) {
    // Each entry is 12 bytes after the 2-byte count; its value or offset is at bytes 8 to 11.
    const std::size_t entry = main + 2 + 12 * i;
    if (u16(entry) == 0x8825) return u16(entry + 8) | u16(entry + 10) << 16;
  }
  // Zero when the main directory has no GPS pointer.
  return 0;
}

// A PNG eXIf or WebP EXIF block larger than 64 KiB (a long description first)
// still gives the location and the name that lie past its first 64 KiB.
TEST(ExifFindings, LocationAndNamePastTheFirst64KiBOfABlock) {
  // 60000 keeps the GPS directory inside the first 64 KiB (65536 bytes); 70000 puts it past that
  // point.
  for (const std::uint32_t at : {60000u, 70000u}) {
    TiffBuilder b;
    b.text(Dir::Main, 270, std::string(at, 'd'));  // the description comes before the name and the GPS directory
    b.text(Dir::Main, kArtist, "Jane Roe");
    b.text(Dir::Gps, kLatRef, "S").rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}});
    b.text(Dir::Gps, kLonRef, "W").rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
    const std::string tiff = b.build();
    // Checks the GPS directory lands just after the description, so the offset under test is
    // really the one named.
    ASSERT_GE(gps_offset(tiff), at);
    ASSERT_LT(gps_offset(tiff), at + 100);
    for (const auto& [container, file] : {std::pair{"png", testing::png_with_exif(tiff)},
                                          std::pair{"webp", testing::webp_with_exif(tiff)}}) {
      // S and W make both coordinates negative.
      EXPECT_EQ(labels(file), (std::vector<std::string>{"Location: -52.50000, -13.41000", "Name in file: Jane Roe"}))
          << container << " with the GPS directory at " << gps_offset(tiff);
    }
  }
}

// The reader of large blocks stays inside the block and reads each directory
// once, whatever its offsets and counts say.
TEST(ExifFindings, LargeDamagedBlocksGiveWhatIsSoundAndNothingElse) {
  TiffBuilder b;
  b.text(Dir::Main, 270, std::string(70000, 'd'));
  b.text(Dir::Main, kArtist, "Jane Roe");
  b.text(Dir::Exif, 36867, "2023:05:01 12:00:00");
  const std::string sound = b.build();
  // Before damage, the block gives its date and its name.
  ASSERT_EQ(labels(testing::png_with_exif(sound)),
            (std::vector<std::string>{"Taken: 2023-05-01 12:00:00", "Name in file: Jane Roe"}));
  // Four bytes little-endian, to overwrite an offset, length or count in place.
  const auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // The builder puts the main directory right after the 8-byte header.
  const std::uint32_t main = 8;
  const std::size_t first_entry = main + 2;
  struct Case {
    const char* what;
    std::size_t at;
    std::string bytes;
  };
  // Each case alone makes an offset, length or count point beyond the block; the scan must simply
  // end.
  const Case cases[] = {
      {"main directory past the end", 4, u32(0xFFFFFF00u)},
      {"main directory counts 65535 fields", main, std::string("\xFF\xFF", 2)},
      {"description's length past the end", first_entry + 4, u32(0x7FFFFFFFu)},
      {"description's offset past the end", first_entry + 8, u32(0xFFFFFFF0u)},
  };
  for (const Case& c : cases) {
    std::string damaged = sound;
    damaged.replace(c.at, c.bytes.size(), c.bytes);
    (void)labels(testing::png_with_exif(damaged));  // ends, inside the block
  }
  // The Exif pointer aimed back at the main directory: it is not read twice, and
  // the main directory's own fields still count.
  std::string loop = sound;
  // Reads only the count's low byte, enough while the block has fewer than 256 main fields.
  const std::size_t fields = std::uint8_t(loop[main]);
  for (std::size_t i = 0; i < fields; ++i) {
    const std::size_t entry = first_entry + 12 * i;
    // Bytes 0x69 then 0x87 are the Exif pointer's tag in little-endian order; its value is aimed
    // back at the main directory.
    if (std::uint8_t(loop[entry]) == 0x69 && std::uint8_t(loop[entry + 1]) == 0x87) loop.replace(entry + 8, 4, u32(main));
  }
  // The date row goes, since the Exif directory is no longer reached, while the name from the main
  // directory remains.
  EXPECT_EQ(labels(testing::png_with_exif(loop)), (std::vector<std::string>{"Name in file: Jane Roe"}));
}

}  // namespace
}  // namespace lomarin::picture
