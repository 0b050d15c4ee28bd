#include "picture/exif_directories.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exif_builder.hpp"
#include "libexif_oracle.hpp"
#include "peak_memory.hpp"
#include "picture/exif_memory.hpp"
#include "picture/metadata_scan.hpp"

namespace lomarin::picture {
namespace {

using testing::Dir;
using testing::TiffBuilder;

constexpr std::uint16_t kLat = 2, kLon = 4, kMake = 271, kModel = 272, kTaken = 36867;
constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005, kThumbnailLength = 0x0202;

std::string le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

std::vector<std::string> labels(const std::vector<FindingDraft>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.label);
  return out;
}
std::vector<std::string> labels(const std::string& file) { return labels(exif_findings(file)); }
// libexif's reading of a block under 64 KiB, which our reader is held to.
std::vector<std::string> libexif_labels(const std::string& tiff) {
  EXPECT_LT(tiff.size() + 6, kLibexifBlockLimit) << "libexif would read only the start of the block";
  return labels(testing::libexif_findings(tiff));
}

// A field of a built block, found by directory offset and tag, to be changed in place.
class Patch {
 public:
  Patch(std::string& tiff, bool big) : t_(tiff), big_(big) {}
  std::uint32_t get(std::size_t at, int n) const {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t(std::uint8_t(t_[at + (big_ ? n - 1 - i : i)])) << (8 * i);
    return v;
  }
  void put(std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) t_[at + (big_ ? n - 1 - i : i)] = static_cast<char>(v >> (8 * i));
  }
  std::size_t main() const { return get(4, 4); }
  // The entry of `tag` in the directory at `dir`.
  std::size_t entry(std::size_t dir, std::uint16_t tag) const {
    for (std::uint32_t i = 0, n = get(dir, 2); i < n; ++i)
      if (get(dir + 2 + 12 * i, 2) == tag) return dir + 2 + 12 * i;
    ADD_FAILURE() << "no field " << tag;
    return 0;
  }
  // Turns the main directory's GPS pointer into another tag, and the spare field
  // of the directory at `dir` into a GPS pointer to the same place.
  void move_gps_pointer(std::size_t dir) {
    const std::size_t gps = entry(main(), 0x8825);
    const std::uint32_t at = get(gps + 8, 4);
    put(gps, 0x8826, 2);
    const std::size_t spare = entry(dir, 0xC000);
    put(spare, 0x8825, 2);
    put(spare + 2, 4, 2);
    put(spare + 4, 1, 4);
    put(spare + 8, at, 4);
  }
  std::size_t size() const { return t_.size(); }
  // The first field of the directory at `dir` that follows it, past its fields.
  std::size_t end_of(std::size_t dir) const { return dir + 2 + 12 * get(dir, 2); }
  void retype(std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
    const std::size_t e = entry(main(), tag);
    put(e + 2, type, 2);
    put(e + 4, count, 4);
  }

 private:
  std::string& t_;
  bool big_;
};

// Our reader walks a block as libexif does: the scan of a block under 64 KiB
// gives what libexif's reading of it gives, and the scan of the same block with
// bytes after it that no directory points to (past what libexif reads whole)
// gives the same; each row's change is made to both blocks. An expected label
// ending in "..." stands for any label that starts with the rest.
TEST(ExifDirectories, OurReaderReadsABlockAsLibexifDoes) {
  using V = std::vector<std::string>;
  const V all = {"Location: 52.50000, 13.41000", "Camera: Canon", "Taken: 2023-05-01 12:00:00"};
  const V no_gps = {"Camera: Canon", "Taken: 2023-05-01 12:00:00"};
  const V no_exif = {"Location: 52.50000, 13.41000", "Camera: Canon"};
  const V no_camera = {"Location: 52.50000, 13.41000", "Taken: 2023-05-01 12:00:00"};
  struct Row {
    const char* what;
    bool big;
    std::function<void(Patch&)> edit;
    V expected;
  };
  const auto retype = [](std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
    return [=](Patch& p) { p.retype(tag, type, count); };
  };
  const Row rows[] = {
      {"pointers as written", false, [](Patch&) {}, all},
      {"Exif pointer of type IFD", false, retype(kExifPointer, 13, 1), all},
      {"GPS pointer of type IFD", true, retype(kGpsPointer, 13, 1), all},
      {"GPS pointer of type SHORT", false, retype(kGpsPointer, 3, 1), all},
      {"GPS pointer of type SHORT, big-endian", true, retype(kGpsPointer, 3, 1), all},
      {"Exif pointer of two LONGs", false, retype(kExifPointer, 4, 2), all},
      {"GPS pointer of two LONGs", true, retype(kGpsPointer, 4, 2), all},
      {"GPS pointer without a value", false, retype(kGpsPointer, 4, 0), all},
      {"GPS pointer of an unknown type", false, retype(kGpsPointer, 513, 1), all},
      {"GPS pointer of type ASCII", false, retype(kGpsPointer, 2, 4), all},
      {"make without a value", false, retype(kMake, 2, 0), no_camera},
      {"make of an unknown type", false, retype(kMake, 513, 6), no_camera},
      // A pointer or a thumbnail offset past the end ends its directory.
      {"Exif pointer past the end", false,
       [](Patch& p) { p.put(p.entry(p.main(), kExifPointer) + 8, 0x00FFFFFF, 4); }, {"Camera: Canon"}},
      {"Exif pointer to the main directory", false,
       [](Patch& p) { p.put(p.entry(p.main(), kExifPointer) + 8, p.main(), 4); }, no_exif},
      {"GPS pointer to the Exif directory", false,
       [](Patch& p) { p.put(p.entry(p.main(), kGpsPointer) + 8, p.get(p.entry(p.main(), kExifPointer) + 8, 4), 4); },
       no_gps},
      {"GPS pointer only in the Exif directory", false,
       [](Patch& p) { p.move_gps_pointer(p.get(p.entry(p.main(), kExifPointer) + 8, 4)); }, all},
      // The thumbnail's directory is not read, by either reader.
      {"GPS pointer only in the thumbnail directory", false,
       [](Patch& p) { p.move_gps_pointer(p.get(p.main() + 2 + 12 * p.get(p.main(), 2), 4)); }, no_gps},
      {"thumbnail length past the end", false,
       [](Patch& p) { p.put(p.entry(p.main(), kThumbnailLength) + 8, 0x00FFFFFF, 4); }, {"Camera: Canon"}},
      // The main directory's GPS pointer, read first, leads to a directory of no
      // fields; the one that leads to the GPS fields sits in the Exif directory.
      {"first GPS pointer to an empty directory", false,
       [](Patch& p) {
         const std::size_t exif_pointer = p.entry(p.main(), kExifPointer), gps_pointer = p.entry(p.main(), kGpsPointer);
         const std::uint32_t exif = p.get(exif_pointer + 8, 4), gps = p.get(gps_pointer + 8, 4);
         p.put(exif_pointer, kGpsPointer, 2);
         p.put(exif_pointer + 8, static_cast<std::uint32_t>(p.end_of(exif)), 4);  // the Exif directory's zero link
         p.put(gps_pointer, kExifPointer, 2);
         p.put(gps_pointer + 8, exif, 4);
         const std::size_t spare = p.entry(exif, 0xC000);
         p.put(spare, kGpsPointer, 2);
         p.put(spare + 2, 4, 2);
         p.put(spare + 8, gps, 4);
       },
       all},
      {"make whose value is the whole block", false,
       [](Patch& p) {
         const std::size_t make = p.entry(p.main(), kMake);
         p.put(make + 4, static_cast<std::uint32_t>(p.size()), 4);
         p.put(make + 8, 0, 4);
       },
       {"Location: 52.50000, 13.41000", "Camera: II*...", "Taken: 2023-05-01 12:00:00"}},
      {"make whose value is the whole block, big-endian", true,
       [](Patch& p) {
         const std::size_t make = p.entry(p.main(), kMake);
         p.put(make + 4, static_cast<std::uint32_t>(p.size()), 4);
         p.put(make + 8, 0, 4);
       },
       {"Location: 52.50000, 13.41000", "Camera: MM\", \"*...", "Taken: 2023-05-01 12:00:00"}},
  };
  const auto matches = [](const V& got, const V& expected) {
    if (got.size() != expected.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string& e = expected[i];
      if (e.ends_with("...") ? !got[i].starts_with(e.substr(0, e.size() - 3)) : got[i] != e) return false;
    }
    return true;
  };
  for (const Row& r : rows) {
    TiffBuilder b(r.big);
    b.text(Dir::Main, kMake, "Canon").text(Dir::Exif, kTaken, "2023:05:01 12:00:00");
    b.rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
    b.raw({Dir::Main, kThumbnailLength, testing::Long, 1, std::string(4, '\0')});
    b.shorts(Dir::Exif, 0xC000, {1}).shorts(Dir::Thumbnail, 0xC000, {1});  // spare fields to turn into pointers
    std::string tiff = b.build();
    std::string padded = tiff + std::string(70000, '\0');
    Patch small(tiff, r.big), large(padded, r.big);
    r.edit(small);
    r.edit(large);
    ASSERT_GT(padded.size() + 6, kLibexifBlockLimit);
    const V by_libexif = libexif_labels(tiff);
    EXPECT_TRUE(matches(by_libexif, r.expected)) << r.what << ", libexif: " << ::testing::PrintToString(by_libexif);
    // libexif is given the block with its thumbnail link cleared, which a Make of
    // the whole block holds too; given the same bytes, the scan finds the same.
    EXPECT_EQ(labels(testing::png_with_exif(testing::without_thumbnail_link(tiff))), by_libexif)
        << r.what << ", our reader, the small block as libexif is given it";
    for (const auto& [block, size] : {std::pair{&tiff, "small"}, {&padded, "large"}}) {
      const V by_ours = labels(testing::png_with_exif(*block));
      EXPECT_TRUE(matches(by_ours, r.expected))
          << r.what << ", our reader, the " << size << " block: " << ::testing::PrintToString(by_ours);
    }
  }
}

// Our reader given a small block directly: a Make whose value is the whole block
// (so its bytes are those of every other field too) leaves the location and the
// fields after it to be read, as libexif reads them.
TEST(ExifDirectories, AMakeOfTheWholeBlockLeavesTheRestToBeRead) {
  for (const bool big : {false, true}) {
    TiffBuilder b(big);
    b.text(Dir::Main, kMake, "Canon").text(Dir::Main, kModel, "EOS").text(Dir::Exif, kTaken, "2023:05:01 12:00:00");
    b.rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
    std::string tiff = b.build();
    Patch p(tiff, big);
    const std::size_t make = p.entry(p.main(), kMake);
    p.put(make + 4, static_cast<std::uint32_t>(tiff.size()), 4);
    p.put(make + 8, 0, 4);
    ExifData* data = read_exif_directories(tiff, exif_scanned_fields());
    ASSERT_NE(data, nullptr);
    ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(kMake));
    ASSERT_NE(e, nullptr) << big;
    EXPECT_EQ(e->size, tiff.size()) << big;
    for (const auto& [ifd, tag] : {std::pair{EXIF_IFD_0, kModel}, {EXIF_IFD_EXIF, kTaken}, {EXIF_IFD_GPS, kLat},
                                   {EXIF_IFD_GPS, kLon}})
      EXPECT_NE(exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag)), nullptr) << tag << ", " << big;
    exif_data_unref(data);
  }
}

// A chain of directories that hold nothing but the pointer to the next, Exif and
// GPS kinds in turn, ends in the GPS fields: our reader follows it as deep as
// libexif's measure of a walk allows, and no deeper, as libexif does.
TEST(ExifDirectories, OurReaderFollowsAChainOfEmptyDirectoriesAsLibexifDoes) {
  // `links` directories after the main one; the last of them holds the GPS fields.
  const auto chain = [&](std::uint32_t links) {
    std::string tiff = std::string("II*\0", 4) + le(8, 4);
    std::uint32_t at = 8;
    for (std::uint32_t i = 0; i < links; ++i) {  // the main directory, then the empty ones
      const std::uint16_t pointer = i % 2 == 0 ? kExifPointer : kGpsPointer;  // the next one's kind
      tiff += le(1, 2) + le(pointer, 2) + le(testing::Long, 2) + le(1, 4) + le(at + 18, 4) + le(0, 4);
      at += 18;
    }
    EXPECT_EQ(links % 2, 0u) << "the last directory is to be a GPS one";
    const std::uint32_t values = at + 2 + 24 + 4;
    tiff += le(2, 2) + le(kLat, 2) + le(testing::Rational, 2) + le(3, 4) + le(values, 4);
    tiff += le(kLon, 2) + le(testing::Rational, 2) + le(3, 4) + le(values + 24, 4) + le(0, 4);
    for (std::uint32_t v : {52u, 1u, 30u, 1u, 0u, 1u, 13u, 1u, 24u, 1u, 36u, 1u}) tiff += le(v, 4);
    return tiff;
  };
  for (const auto& [links, located] : {std::pair{2u, true}, {100u, true}, {170u, true}, {172u, false}, {300u, false}}) {
    const std::string tiff = chain(links);
    const std::vector<std::string> expected =
        located ? std::vector<std::string>{"Location: 52.50000, 13.41000"} : std::vector<std::string>{};
    EXPECT_EQ(libexif_labels(tiff), expected) << links << " links, libexif";
    EXPECT_EQ(labels(testing::png_with_exif(tiff)), expected) << links << " links, our reader";
    EXPECT_EQ(labels(testing::png_with_exif(tiff + std::string(70000, '\0'))), expected) << links << " links, our reader, large";
  }
}

// The smallest block with one field: a type number EXIF does not define is
// refused before it is taken for a format (the sanitizer build checks that).
TEST(ExifDirectories, FieldsOfUnknownTypesAreNotRead) {
  const ExifFieldKey make[] = {{EXIF_IFD_0, kMake}};
  for (const std::uint16_t type : {0, 2, 11, 13, 14, 513, 65535}) {
    const std::string tiff = std::string("II*\0", 4) + le(8, 4) + le(1, 2) + le(kMake, 2) + le(type, 2) + le(1, 4) +
                             std::string("M\0\0\0", 4) + le(0, 4);
    ASSERT_EQ(tiff.size(), 26u);
    ExifData* data = read_exif_directories(tiff, make);
    ASSERT_NE(data, nullptr);
    const bool known = type >= 1 && type <= 12;
    EXPECT_EQ(exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(kMake)) != nullptr, known) << type;
    exif_data_unref(data);
  }
}

// The walk of an ordinary block is counted as it goes: the main, Exif and GPS
// directories once each and every entry in them, pointers included; the
// thumbnail's directory is not read, so not counted.
TEST(ExifDirectories, TheWalkOfAnOrdinaryBlockIsCounted) {
  for (const bool big : {false, true}) {
    TiffBuilder b(big);
    b.text(Dir::Main, kMake, "Canon").text(Dir::Main, kModel, "EOS").text(Dir::Exif, kTaken, "2023:05:01 12:00:00");
    b.rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
    b.text(Dir::Thumbnail, kMake, "Thumb").shorts(Dir::Thumbnail, 0xC000, {1});
    const std::string tiff = b.build();
    ExifWalkWork work{99, 99};
    ExifData* data = read_exif_directories(tiff, exif_scanned_fields(), nullptr, &work);
    ASSERT_NE(data, nullptr);
    exif_data_unref(data);
    EXPECT_FALSE(work.cut_short) << big;
    EXPECT_EQ(work.directories, 3u) << big;
    EXPECT_EQ(work.entries, 4u + 1u + 2u) << big;  // Make, Model and two pointers; the date; two coordinates
  }
  ExifWalkWork work{99, 99};
  EXPECT_EQ(read_exif_directories("not a TIFF block", exif_scanned_fields(), nullptr, &work), nullptr);
  EXPECT_EQ(work.directories, 0u);
  EXPECT_EQ(work.entries, 0u);
}

// Pointers fanning out into junk, as a crafted block may hold them: the main
// directory holds a Model and a GPS pointer, then `exif_pointers` Exif pointers.
// With `interop_pointers`, each Exif pointer leads to an Exif directory (its own,
// or one they all share) of that many interoperability pointers; without, the
// Exif pointers lead into the junk themselves. Each pointer into the junk has an
// offset of its own in a run of `run` bytes of `junk`: 0xFF reads as a directory
// of as many entries of an unknown type as the rest of the block holds (up to
// 65535), 0x00 as an empty directory. Nothing in the junk is a field, so each
// pointer after the first is followed too, as libexif follows it.
struct Fan {
  const char* what;
  std::uint32_t exif_pointers;
  std::uint32_t interop_pointers;  // 0: the Exif pointers lead into the junk
  bool one_exif_directory;
  std::uint32_t run;
  char junk;
  bool under_64_kib;
};

std::string fan_into_junk(const Fan& f) {
  const std::uint32_t main = 8, main_fields = 2 + f.exif_pointers;
  const std::uint32_t gps = main + 2 + 12 * main_fields + 4, gps_values = gps + 2 + 24 + 4, exif = gps_values + 48;
  const std::uint32_t exif_size = 2 + 12 * f.interop_pointers + 4;
  const std::uint32_t exif_directories = f.interop_pointers == 0 ? 0 : f.one_exif_directory ? 1 : f.exif_pointers;
  const std::uint32_t run = exif + exif_directories * exif_size;
  std::uint32_t into_run = 0;  // the next offset of its own in the run
  std::string t = std::string("II*\0", 4) + le(main, 4) + le(main_fields, 2);
  t += le(kModel, 2) + le(testing::Ascii, 2) + le(4, 4) + std::string("EOS\0", 4);
  t += le(kGpsPointer, 2) + le(testing::Long, 2) + le(1, 4) + le(gps, 4);
  for (std::uint32_t i = 0; i < f.exif_pointers; ++i) {
    const std::uint32_t to = f.interop_pointers == 0 ? run + into_run++ : exif + (f.one_exif_directory ? 0 : i) * exif_size;
    t += le(kExifPointer, 2) + le(testing::Long, 2) + le(1, 4) + le(to, 4);
  }
  t += le(0, 4);
  t += le(2, 2) + le(kLat, 2) + le(testing::Rational, 2) + le(3, 4) + le(gps_values, 4);
  t += le(kLon, 2) + le(testing::Rational, 2) + le(3, 4) + le(gps_values + 24, 4) + le(0, 4);
  for (std::uint32_t v : {52u, 1u, 30u, 1u, 0u, 1u, 13u, 1u, 24u, 1u, 36u, 1u}) t += le(v, 4);
  for (std::uint32_t d = 0; d < exif_directories; ++d) {
    t += le(f.interop_pointers, 2);
    for (std::uint32_t i = 0; i < f.interop_pointers; ++i)
      t += le(kInteropPointer, 2) + le(testing::Long, 2) + le(1, 4) + le(run + into_run++, 4);
    t += le(0, 4);
  }
  EXPECT_LE(into_run, f.run) << f.what;
  return t + std::string(f.run, f.junk);
}

// However the pointers fan out, a walk reads at most a fixed number of
// directories and entries; what it read before the budget ran out stays, so the
// location and camera, whose pointer and field come before the junk, are found.
// Unbounded, the junk of 0xFF bytes costs tens of millions of entries (each of the
// 6000 offsets reads as a directory of some 5000), that of 0x00 bytes 6000
// directories.
TEST(ExifDirectories, PointersFanningOutIntoJunkStopAtTheWalksBudget) {
  const Fan fans[] = {
      {"Exif pointers into junk", 6000, 0, false, 72000, '\xFF', false},
      {"Exif directories of interoperability pointers into junk", 60, 100, false, 72000, '\xFF', false},
      {"Exif pointers to empty directories", 6000, 0, false, 72000, '\0', false},
      // Under 64 KiB: libexif read the one Exif directory twice, each time every
      // interoperability pointer in it, some 14 million entries in all.
      {"one Exif directory of interoperability pointers into junk", 2, 2500, true, 35000, '\xFF', true},
  };
  for (const Fan& f : fans) {
    const std::string tiff = fan_into_junk(f);
    EXPECT_EQ(tiff.size() + 6 < kLibexifBlockLimit, f.under_64_kib) << f.what << ", " << tiff.size() << " bytes";
    ExifWalkWork work;
    EXPECT_EQ(labels(exif_findings(testing::png_with_exif(tiff), &work)),
              (std::vector<std::string>{"Location: 52.50000, 13.41000", "Camera: EOS"}))
        << f.what;
    EXPECT_TRUE(work.cut_short) << f.what;
    EXPECT_TRUE(work.directories == kExifWalkDirectories || work.entries == kExifWalkEntries) << f.what;
    EXPECT_LE(work.directories, kExifWalkDirectories) << f.what;
    EXPECT_LE(work.entries, kExifWalkEntries) << f.what;
  }
}

// A block whose three directories hold 4096 fields each, all pointing at one
// 256 KiB value: the values copied stay within the block's own size however
// many fields share their bytes, even when the caller asks for every field.
TEST(ExifDirectories, FieldsSharingOneValueAreNotCopiedOverAndOver) {
  constexpr std::uint32_t kFields = 4096, kValue = 256u << 10;
  const std::uint32_t dir_size = 2 + 12 * kFields + 4;
  const std::uint32_t main = 8, exif = main + dir_size, gps = exif + dir_size, value = gps + dir_size;
  std::vector<ExifFieldKey> wanted;
  std::string tiff = std::string("II*\0", 4) + le(main, 4);
  for (const auto& [ifd, at] : {std::pair{EXIF_IFD_0, main}, {EXIF_IFD_EXIF, exif}, {EXIF_IFD_GPS, gps}}) {
    tiff += le(kFields, 2);
    for (std::uint32_t i = 0; i < kFields; ++i) {
      std::uint16_t tag = static_cast<std::uint16_t>(0x1000 + i);
      std::uint32_t target = value;
      if (ifd == EXIF_IFD_0 && i == 0) tag = kMake;
      if (ifd == EXIF_IFD_0 && i == kFields - 2) tag = kExifPointer, target = exif;
      if (ifd == EXIF_IFD_0 && i == kFields - 1) tag = kGpsPointer, target = gps;
      tiff += le(tag, 2) + le(testing::Ascii, 2) + le(kValue, 4) + le(target, 4);
      wanted.push_back({ifd, tag});
    }
    tiff += le(0, 4);
  }
  tiff += std::string(kValue - 1, 'x') + '\0';
  ASSERT_EQ(tiff.size(), value + kValue);

  {
    // Counts what the reader holds, and refuses more than 64 MiB so that a reader
    // that copied far more fails here instead of exhausting the machine.
    ExifMemoryLimit counted(64u << 20);
    ExifData* data = read_exif_directories(tiff, wanted, counted.mem());
    ASSERT_NE(data, nullptr);
    ExifEntry* make = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(kMake));
    ASSERT_NE(make, nullptr);  // the first field is read, up to the bytes any text is made from
    EXPECT_EQ(make->size, kExifValueBytes);
    exif_data_unref(data);
    EXPECT_FALSE(counted.refused());
    EXPECT_LE(counted.peak(), tiff.size() + (64u << 10)) << "bytes held at once, for a block of " << tiff.size();
  }

  // The scan of a PNG with that block ends with the camera's text, cut short.
  const auto found = labels(testing::png_with_exif(tiff));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), "Camera: " + std::string(kExifTextLength, 'x'));
}

// A Make of 8 MiB of NUL bytes (each one an empty string of its own, written as
// four characters) beside a Model of 8 MiB of letters: each gives a text of at
// most `kExifTextLength` characters, the reader copies a few KiB of them, and
// the scan grows the process by little, while the location after them is read.
TEST(ExifDirectories, AHugeTextFieldCostsLittleAndGivesAShortText) {
  constexpr std::size_t kHuge = 8u << 20;
  TiffBuilder b;
  b.ascii(Dir::Main, kMake, std::string(kHuge, '\0')).ascii(Dir::Main, kModel, std::string(kHuge, 'M') + '\0');
  b.rationals(Dir::Gps, kLat, {{52, 1}, {30, 1}, {0, 1}}).rationals(Dir::Gps, kLon, {{13, 1}, {24, 1}, {36, 1}});
  const std::string tiff = b.build();

  {
    ExifMemoryLimit counted(64u << 20);
    ExifData* data = read_exif_directories(tiff, exif_scanned_fields(), counted.mem());
    ASSERT_NE(data, nullptr);
    for (const std::uint16_t tag : {kMake, kModel}) {
      ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(tag));
      ASSERT_NE(e, nullptr) << tag;
      EXPECT_EQ(e->size, kExifValueBytes) << tag;
      EXPECT_EQ(e->components, kExifValueBytes) << tag;
      EXPECT_LE(exif_field_text(*e).size(), kExifTextLength) << tag;
    }
    exif_data_unref(data);
    EXPECT_LE(counted.peak(), 4 * kExifValueBytes) << "bytes held at once, for two fields of " << kHuge;
  }

  const std::string png = testing::png_with_exif(tiff);
  const auto found = labels(png);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "Location: 52.50000, 13.41000");
  EXPECT_TRUE(found[1].starts_with("Camera: , \"\", \"\", ")) << found[1].substr(0, 40);
  EXPECT_TRUE(found[1].ends_with(" " + std::string(kExifTextLength, 'M'))) << found[1].size();
  EXPECT_LE(found[1].size(), std::string("Camera: ").size() + 2 * kExifTextLength + 1);

  const auto growth = peak_growth_mib([&] { (void)exif_findings(png); });
  ASSERT_TRUE(growth.has_value());
  EXPECT_LT(*growth, 8.0) << "MiB, for a block of " << tiff.size() << " bytes";
}

}  // namespace
}  // namespace lomarin::picture
