/*
 * Tests the picture export in two parts: the pure geometry helpers, which turn fractional
 * redaction areas into pixel boxes, compare path spellings and pick a format from an extension,
 * and then whole exports run in a per-test temporary folder. ExportTest writes fixtures with put
 * and reads results back with load. A test that passes areas first calls note_analysed or
 * analyze_picture, because export_picture applies areas only to a picture whose analysis in this
 * run is still on record with a matching file stamp and size. The remaining tests check that
 * metadata is dropped, that every layout becomes 8-bit RGBA, that destinations naming the source
 * are refused, and that changed or unrecorded sources are refused.
 */
#include "picture/export.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "picture/analyze.hpp"
#include "picture/fixtures.hpp"
#include "picture/jpeg_inspect.hpp"
#include "picture/load.hpp"
#include "picture/picture_error.hpp"
#include "picture/source_stamp.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

// Non-finite fractions, used below to check that redaction_box and saturate_u32 still give a
// defined box or value for them.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each case gives a fractional area, a picture size and the expected half-open pixel box, or none
// when nothing of the area lands in the picture. The box is widened by 0.01 of the size on each
// side: for {0.5, 0.5, 0.1, 0.1} on 1000x1000, x0 is (0.5 − 0.01)·1000 = 490 and x1 is (0.6 +
// 0.01)·1000 = 610.
TEST(ExportGeometry, RedactionBoxes) {
  struct Case {
    Redaction r;
    std::uint32_t w, h;
    std::optional<PixelBox> want;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, 100, 50, PixelBox{0, 0, 100, 50}},
      {{0.5f, 0.5f, 0.1f, 0.1f}, 1000, 1000, PixelBox{490, 490, 610, 610}},
      {{0.5f, 0.5f, 0, 0}, 1000, 1000, PixelBox{490, 490, 510, 510}},  // w 0 still covers the widening
      {{1.5f, 0, 0.2f, 1}, 100, 100, std::nullopt},                    // wholly to the right
      {{-3, -3, 1, 1}, 100, 100, std::nullopt},                        // wholly above and left
      // In 32-bit floats −0.5 + 0.6 + 0.01 is 0.11000002, so the ceiling is 12.
      {{-0.5f, -0.5f, 0.6f, 0.6f}, 100, 100, PixelBox{0, 0, 12, 12}},
      {{0.995f, 0, 0.5f, 1}, 100, 100, PixelBox{98, 0, 100, 100}},     // clamped to the picture
      {{kNaN, kNaN, kNaN, kNaN}, 100, 100, PixelBox{0, 0, 100, 100}},  // max(NaN) 0, min(NaN) 1
      {{0.2f, 0.2f, kNaN, 0.1f}, 100, 100, PixelBox{19, 19, 100, 31}},
      {{-kInf, 0, kInf, 1}, 100, 100, PixelBox{0, 0, 100, 100}},       // -inf + inf is NaN
      {{1e30f, 0, 1, 1}, 100, 100, std::nullopt},                      // x0 saturates
      {{0, 0, -1, 1}, 100, 100, std::nullopt},                         // negative width
      {{0, 0, 1e-9f, 1e-9f}, 3, 3, PixelBox{0, 0, 1, 1}},
  };
  // The table has no names, so the trace prints the four fractions of any failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r.x << " " << c.r.y << " " << c.r.w << " " << c.r.h);
    EXPECT_EQ(redaction_box(c.r, c.w, c.h), c.want);
  }
  // Negatives and NaN saturate to 0 and values past the 32-bit range to 4294967295. 4294967040 is
  // 2^32 − 256, exactly representable in a float, so it passes through unchanged.
  EXPECT_EQ(saturate_u32(-1.0f), 0u);
  EXPECT_EQ(saturate_u32(kNaN), 0u);
  EXPECT_EQ(saturate_u32(5e9f), 4294967295u);
  EXPECT_EQ(saturate_u32(4294967040.0f), 4294967040u);
}

// same_path_lexically compares spellings without touching the file system. Doubled or trailing
// slashes, an inner "." part, backslashes and the case of a drive letter make no difference. A
// "..", a leading "./", other letter case, a relative path against an absolute one and an extra
// suffix all do.
TEST(ExportGeometry, PathsAndExtensions) {
  const std::tuple<const char*, const char*, bool> same[] = {
      {"/a/b.png", "/a/b.png", true},          {"/a//b.png/", "/a/b.png", true},
      {"/a/./b.png", "/a/b.png", true},        {"C:\\photos\\a.jpg", "c:/photos//a.jpg", true},
      {"/a\\b.png", "/a/b.png", true},         {"./a.png", "a.png", false},
      {"/a/../b.png", "/b.png", false},        {"/a/B.png", "/a/b.png", false},
      {"a.png", "/a.png", false},              {"/a/b.png", "/a/b.png.png", false},
  };
  for (const auto& [a, b, want] : same) EXPECT_EQ(same_path_lexically(a, b), want) << a << " " << b;

  // Only the last extension of the final name counts, in any letter case: png gives Png, and jpg
  // or jpeg gives Jpeg. Other extensions, no extension, a bare ".png" name, ".." and a name with a
  // non-ASCII byte give none. A trailing slash is ignored, but an extension on a parent folder is
  // not used.
  const std::pair<const char*, std::optional<ExportFormat>> ext[] = {
      {"/x/out.png", ExportFormat::Png},   {"/x/OUT.PNG", ExportFormat::Png},  {"/x/a.JpEg", ExportFormat::Jpeg},
      {"/x/a.jpg", ExportFormat::Jpeg},    {"/x/a.gif", std::nullopt},         {"/x/a", std::nullopt},
      {"/x/.png", std::nullopt},           {"/x.png/a", std::nullopt},         {"/x/a.png.txt", std::nullopt},
      {"/x/a.tar.png", ExportFormat::Png}, {"/x/a.p\xffng", std::nullopt},     {"/x/..", std::nullopt},
      {"/x/a.png/", ExportFormat::Png},
  };
  for (const auto& [path, want] : ext) EXPECT_EQ(export_format_for(path), want) << path;
}

// Each test gets its own temporary folder, and the folder-entry counts below rely on it holding
// only what the test put there.
class ExportTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / name;
    fx::write(p, bytes);
    return p;
  }
  // A failed load is reported as a test failure but still returns an empty picture, so the
  // caller's later asserts fail instead of reading an error as a value.
  static LoadedPicture load(const fs::path& p) {
    auto l = load_picture(p);
    EXPECT_TRUE(l.ok()) << p;
    return l.ok() ? std::move(*l) : LoadedPicture{};
  }
  // Builds the expected AppError for a reason, so errors are compared as whole values.
  static AppError reason(const char* r) { return picture_validation_error(r); }
  // Notes the picture as analysed now, as an analysis would, without running the
  // pixel steps: an export applies areas only to a picture analysed in this run.
  static void note_analysed(const fs::path& p) {
    auto l = load_picture(p);
    ASSERT_TRUE(l.ok()) << p;
    // file_stamp is dereferenced here, so the file must exist. The record pairs its stamp with the
    // decoded width and height.
    remember_analysed(p.string(), {*file_stamp(p.string()), l->image.width(), l->image.height()});
  }
  testing::TempDir dir_;
};

// A cover over the whole picture (0, 0, 1, 1) must turn every pixel into the same opaque cover
// colour and keep the output an RGBA PNG.
TEST_F(ExportTest, CoverPaintsTheWholeBoxAndNothingElse) {
  const auto rgba = fx::pattern_rgba(100, 50, 200);
  const fs::path src = put("in.png", fx::png(100, 50, PNG_COLOR_TYPE_RGBA, 8, rgba));
  const fs::path all = dir_.path() / "all.png";
  note_analysed(src);
  ASSERT_TRUE(export_picture(src.string(), all.string(), {{0, 0, 1, 1, RedactionMode::Cover}}).ok());
  LoadedPicture out = load(all);
  ASSERT_EQ(out.format, PictureFormat::Png);
  ASSERT_EQ(out.image.layout(), PixelLayout::Rgba);
  for (std::size_t i = 0; i < out.image.size_bytes(); i += 4) {
    ASSERT_EQ(out.image.data()[i], 0x11);
    ASSERT_EQ(out.image.data()[i + 1], 0x13);
    ASSERT_EQ(out.image.data()[i + 2], 0x17);
    ASSERT_EQ(out.image.data()[i + 3], 0xFF);
  }

  // Two overlapping areas, a blur then a cover, and one outside the picture.
  const fs::path part = dir_.path() / "part.png";
  // The blur and the cover overlap. The third area lies wholly outside, so redaction_box gives
  // none for it, and the export must still succeed.
  const std::vector<Redaction> list{{0.2f, 0.2f, 0.3f, 0.3f, RedactionMode::Blur},
                                    {0.4f, 0.4f, 0.2f, 0.2f, RedactionMode::Cover},
                                    {2, 2, 1, 1, RedactionMode::Cover}};
  ASSERT_TRUE(export_picture(src.string(), part.string(), list).ok());
  LoadedPicture got = load(part);
  // The boxes are recomputed with the same helper, so the checks follow its widening and rounding.
  const PixelBox blur = *redaction_box(list[0], 100, 50);
  const PixelBox cover = *redaction_box(list[1], 100, 50);
  std::size_t blurred_changed = 0;
  for (std::uint32_t y = 0; y < 50; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      const std::uint8_t* p = got.image.row(y) + x * 4;
      const std::uint8_t* q = rgba.data() + (y * 100 + x) * 4;
      const bool in_cover = x >= cover.x0 && x < cover.x1 && y >= cover.y0 && y < cover.y1;
      const bool in_blur = x >= blur.x0 && x < blur.x1 && y >= blur.y0 && y < blur.y1;
      // The cover, listed after the blur, must win where they overlap. Blurred pixels only need to
      // differ from the source often enough (more than 100), while every pixel outside both boxes
      // must keep its exact bytes.
      if (in_cover) {
        ASSERT_EQ(std::vector<std::uint8_t>(p, p + 4), (std::vector<std::uint8_t>{0x11, 0x13, 0x17, 0xFF}));
      } else if (in_blur) {
        blurred_changed += std::memcmp(p, q, 4) != 0;
      } else {
        ASSERT_EQ(std::memcmp(p, q, 4), 0) << "changed outside the areas at " << x << "," << y;
      }
    }
  EXPECT_GT(blurred_changed, 100u);
}

// Each source is exported without areas, so no analysis record is needed. Its one pixel must come
// back as 8-bit RGBA: gray is spread to three channels, a missing alpha becomes 255, 16-bit
// samples keep their high byte (0x7FFF gives 127), and a palette entry takes the alpha given for
// it.
TEST_F(ExportTest, EveryLayoutBecomesEightBitRgbaInAPng) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint8_t> rgba;  // the one pixel expected
  };
  const Case cases[] = {
      {"gray", fx::png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {77}), {77, 77, 77, 255}},
      {"gray-alpha", fx::png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 10}), {77, 77, 77, 10}},
      {"rgb16", fx::png(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x80, 0x00, 0xFF, 0xFF}), {0x12, 0x80, 0xFF, 255}},
      {"rgba16", fx::png(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0, 0, 0xFF, 0xFF, 0, 0, 0x7F, 0xFF}), {0, 255, 0, 127}},
      {"palette", fx::png(1, 1, PNG_COLOR_TYPE_PALETTE, 8, {0}, false, {1, 2, 3}, {40}), {1, 2, 3, 40}},
      {"gif", fx::gif(1, 1, {9, 8, 7}, {{0, 0, 1, 1, {0}}}), {9, 8, 7, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = put(std::string(c.name) + ".in", c.bytes);
    const fs::path out = dir_.path() / (std::string(c.name) + ".png");
    ASSERT_TRUE(export_picture(src.string(), out.string(), {}).ok());
    LoadedPicture got = load(out);
    ASSERT_EQ(got.image.layout(), PixelLayout::Rgba);
    EXPECT_EQ(std::vector<std::uint8_t>(got.image.data(), got.image.data() + 4), c.rgba);
  }
}

TEST_F(ExportTest, MetadataNeverSurvives) {
  // A JPEG with EXIF, XMP and a comment, exported with no redaction.
  std::string jpeg = fx::jpeg(32, 24, 3, fx::rgba_to(fx::pattern_rgba(32, 24), 3));
  using namespace std::string_literals;
  // Each segment's two-byte length counts itself plus its payload: 14 + 2 = 16 for Exif, 28 + 2 =
  // 30 for the XMP namespace, and 5 + 2 = 7 for the comment. All three are inserted right after
  // the start marker.
  const std::string exif = "\xFF\xE1\x00\x10"s + "Exif\0\0MM\0*\0\0\0\x08"s;
  const std::string xmp = "\xFF\xE1\x00\x1E"s + "http://ns.adobe.com/xap/1.0/"s;
  const std::string com = "\xFF\xFE\x00\x07"s + "hello"s;
  jpeg.insert(2, exif + xmp + com);
  const fs::path src = put("rich.jpg", jpeg);
  // The source must still load with these segments, so any failure after this point belongs to the
  // export.
  ASSERT_TRUE(load_picture(src).ok());
  const fs::path out = dir_.path() / "clean.jpg";
  ASSERT_TRUE(export_picture(src.string(), out.string(), {}).ok());
  const std::string written = testing::read_file(out);
  // The output must be a well-formed JPEG that contains neither the Exif header text nor the
  // comment text.
  EXPECT_EQ(inspect::jpeg_structure_problem(written, 92), "");
  EXPECT_EQ(written.find("Exif"), std::string::npos);
  EXPECT_EQ(written.find("hello"), std::string::npos);

  // A PNG with text chunks gives only IHDR, IDAT and IEND.
  const fs::path png_src = put("text.png", fx::png(8, 8, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(192, 9),
                                                   false, {}, {}, {{"Author", "Someone"}, {"XML:com.adobe.xmp", "<x:xmpmeta>"}}));
  const fs::path png_out = dir_.path() / "clean.png";
  ASSERT_TRUE(export_picture(png_src.string(), png_out.string(), {}).ok());
  // Any chunk besides IHDR, IDAT and IEND, such as one carrying the source's text entries, fails
  // the check.
  for (const auto& chunk : inspect::png_chunks(testing::read_file(png_out))) {
    EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
  }
}

// JPEG has no alpha, so a fully transparent source must keep its stored colour, within 3 for JPEG
// loss. The upper-case extension also exercises the case-insensitive format choice.
TEST_F(ExportTest, TransparentPixelsKeepTheirColoursInAJpeg) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {30, 200, 90, 0});
  const fs::path src = put("clear.png", fx::png(16, 16, PNG_COLOR_TYPE_RGBA, 8, rgba));
  const fs::path out = dir_.path() / "clear.JPG";
  ASSERT_TRUE(export_picture(src.string(), out.string(), {}).ok());
  LoadedPicture got = load(out);
  EXPECT_EQ(got.format, PictureFormat::Jpeg);
  EXPECT_NEAR(got.image.data()[0], 30, 3);
  EXPECT_NEAR(got.image.data()[1], 200, 3);
  EXPECT_NEAR(got.image.data()[2], 90, 3);
}

// Every spelling of the source as destination must be refused: the same path, extra slashes and
// ".", a symbolic link, a hard link, and a path through "..". The link cases show the check looks
// at the file itself, not only the text. The source bytes must stay unchanged afterwards.
TEST_F(ExportTest, DestinationChecksComeFirstAndTheSourceIsNeverOverwritten) {
  const std::string png = fx::png(4, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(16, 5));
  const fs::path src = put("src.png", png);
  const std::string s = src.string();
  const std::string missing = (dir_.path() / "missing.png").string();

  EXPECT_EQ(export_picture(s, s, {}).error(), reason(reasons::kWouldOverwriteOriginal));
  EXPECT_EQ(export_picture(s, dir_.path().string() + "//./src.png", {}).error(),
            reason(reasons::kWouldOverwriteOriginal));
  // Another spelling of the same file: a symbolic link, a hard link, "..".
  fs::create_symlink(src, dir_.path() / "link.png");
  EXPECT_EQ(export_picture(s, (dir_.path() / "link.png").string(), {}).error(),
            reason(reasons::kWouldOverwriteOriginal));
  fs::create_hard_link(src, dir_.path() / "hard.png");
  EXPECT_EQ(export_picture(s, (dir_.path() / "hard.png").string(), {}).error(),
            reason(reasons::kWouldOverwriteOriginal));
  fs::create_directory(dir_.path() / "sub");
  EXPECT_EQ(export_picture(s, (dir_.path() / "sub" / ".." / "src.png").string(), {}).error(),
            reason(reasons::kWouldOverwriteOriginal));
  EXPECT_EQ(testing::read_file(src), png);

  // With a missing source, destination checks still come first. An unsupported extension, or a
  // destination that is the source, is reported before the source is found unreadable.
  EXPECT_EQ(export_picture(missing, (dir_.path() / "out.gif").string(), {}).error(),
            reason(reasons::kUnsupportedDestination));
  EXPECT_EQ(export_picture(missing, (dir_.path() / "noext").string(), {}).error(),
            reason(reasons::kUnsupportedDestination));
  EXPECT_EQ(export_picture(missing, missing, {}).error(), reason(reasons::kWouldOverwriteOriginal));
  EXPECT_EQ(export_picture(missing, (dir_.path() / "out.png").string(), {}).error(), reason(reasons::kUnreadable));
  // A destination in a missing folder gives kUnwritable, and bytes that are not a picture give
  // kUnsupportedFormat.
  EXPECT_EQ(export_picture(s, (dir_.path() / "no-such-folder" / "out.png").string(), {}).error(),
            reason(reasons::kUnwritable));
  EXPECT_EQ(export_picture(put("bad.png", "not a picture").string(), (dir_.path() / "o.png").string(), {}).error(),
            reason(reasons::kUnsupportedFormat));
}

TEST_F(ExportTest, AnExistingDestinationIsReplacedWholeOrLeftAlone) {
  const fs::path src = put("src.bmp", fx::bmp(6, 5, 24, fx::pattern_rgba(6, 5)));
  const fs::path dst = put("dst.png", "old contents");
  // The export carries a blur area, so the source must be on record as analysed.
  note_analysed(src);
  ASSERT_TRUE(export_picture(src.string(), dst.string(), {{0, 0, 0.5f, 0.5f, RedactionMode::Blur}}).ok());
  LoadedPicture got = load(dst);
  EXPECT_EQ(got.image.width(), 6u);
  // Only the source and the destination remain, so the temporary file used for the write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);  // no temporary left

  // A destination that cannot be replaced (a folder) stays as it was.
  fs::create_directory(dir_.path() / "folder.png");
  EXPECT_EQ(export_picture(src.string(), (dir_.path() / "folder.png").string(), {}).error(),
            reason(reasons::kUnwritable));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "folder.png"));
  // Permission bits do not stop root, so the read-only folder case runs only for other users, and
  // write permission is restored afterwards.
  if (::geteuid() != 0) {
    fs::permissions(dir_.path() / "folder.png", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(export_picture(src.string(), (dir_.path() / "folder.png" / "x.png").string(), {}).error(),
              reason(reasons::kUnwritable));
    fs::permissions(dir_.path() / "folder.png", fs::perms::owner_all);
  }
}

// Sets a file's modification time, so that a rewrite within the same clock tick
// still reads as a change (or, with the old time, as none).
void set_mtime(const fs::path& p, std::int64_t seconds) {
  // Access and modification times are both set to whole seconds, and the flags value 0 follows
  // symbolic links.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// An export applies areas found by an analysis; if the file is no longer the one
// analysed, they would land on other content.
TEST_F(ExportTest, SourceChangedSinceItsAnalysisIsRefused) {
  const auto rgba = fx::pattern_rgba(40, 30);
  const std::string first = fx::png(40, 30, PNG_COLOR_TYPE_RGB, 8, fx::rgba_to(rgba, 3));
  const std::string other_size = fx::png(30, 40, PNG_COLOR_TYPE_RGB, 8, fx::rgba_to(fx::pattern_rgba(30, 40), 3));
  auto same_size_other_pixels = fx::rgba_to(rgba, 3);
  for (auto& v : same_size_other_pixels) v = static_cast<std::uint8_t>(255 - v);
  const std::string same_size = fx::png(40, 30, PNG_COLOR_TYPE_RGB, 8, same_size_other_pixels);
  const std::string longer = first + std::string(100, '\0');  // bytes after IEND: the same picture
  const std::vector<Redaction> areas{{0.1f, 0.1f, 0.2f, 0.2f, RedactionMode::Cover}};

  struct Case {
    const char* what;
    std::string rewrite;  // empty: left as analysed
    bool keep_time;
    bool refused;
  };
  // A refusal must follow a change in dimensions, modification time or file length. Trailing bytes
  // that leave the picture the same are still refused, while identical bytes rewritten with the
  // old time are accepted, so the check rests on the file's stamp, not its pixels.
  const Case cases[] = {
      {"unchanged", "", true, false},
      {"other dimensions", other_size, true, true},
      {"other pixels, same size, new time", same_size, false, true},
      {"longer file, old time", longer, true, true},
      {"same bytes rewritten, old time", first, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = put("src" + std::to_string(n) + ".png", first);
    const fs::path dst = dir_.path() / ("out" + std::to_string(n++) + ".png");
    // The fixed time is set before the analysis, so keep_time can restore exactly the time that
    // was recorded.
    set_mtime(src, 1700000000);
    ASSERT_TRUE(analyze_picture(src.string()).ok());
    if (!c.rewrite.empty()) {
      fx::write(src, c.rewrite);
      set_mtime(src, c.keep_time ? 1700000000 : 1700000100);
    }
    auto exported = export_picture(src.string(), dst.string(), areas);
    if (c.refused) {
      ASSERT_FALSE(exported.ok());
      EXPECT_EQ(exported.error(), reason(reasons::kSourceChanged));
      // A refused export must leave no destination file behind.
      EXPECT_FALSE(fs::exists(dst));
    } else {
      EXPECT_TRUE(exported.ok()) << (exported.ok() ? "" : exported.error().code);
    }
  }

  // A file replaced by another (a new inode) with the same size and time is not the one analysed.
  const fs::path src = put("moved.png", first);
  set_mtime(src, 1700000000);
  ASSERT_TRUE(analyze_picture(src.string()).ok());
  const fs::path twin = put("twin.png", same_size);
  set_mtime(twin, 1700000000);
  // The renamed twin keeps the analysed size and time but is a different file, which the stamp
  // must tell apart.
  fs::rename(twin, src);
  EXPECT_EQ(export_picture(src.string(), (dir_.path() / "moved-out.png").string(), areas).error(),
            reason(reasons::kSourceChanged));
  // Analysed again, it exports.
  ASSERT_TRUE(analyze_picture(src.string()).ok());
  EXPECT_TRUE(export_picture(src.string(), (dir_.path() / "moved-out.png").string(), areas).ok());
}

// Only the last few dozen analyses are remembered. Areas for a picture with no
// record of its analysis in this run are refused as for a changed one, however
// the record came to be missing; a copy without areas needs none.
TEST_F(ExportTest, AreasForAPictureWithoutARecordOfItsAnalysisAreRefused) {
  const std::string png = fx::png(40, 30, PNG_COLOR_TYPE_RGB, 8, fx::rgba_to(fx::pattern_rgba(40, 30), 3));
  const std::vector<Redaction> areas{{0.1f, 0.1f, 0.2f, 0.2f, RedactionMode::Cover}};
  const fs::path never = put("never.png", png);
  EXPECT_EQ(export_picture(never.string(), (dir_.path() / "never-out.png").string(), areas).error(),
            reason(reasons::kSourceChanged));
  EXPECT_FALSE(fs::exists(dir_.path() / "never-out.png"));
  // Without areas, no analysis record is needed and the plain copy succeeds.
  EXPECT_TRUE(export_picture(never.string(), (dir_.path() / "never-plain.png").string(), {}).ok());

  // Analysed, then pushed out of the record by 40 later analyses.
  const fs::path early = put("early.png", png);
  note_analysed(early);
  ASSERT_TRUE(export_picture(early.string(), (dir_.path() / "early-1.png").string(), areas).ok());
  for (int i = 0; i < 40; ++i) note_analysed(put("later" + std::to_string(i) + ".png", png));
  EXPECT_EQ(export_picture(early.string(), (dir_.path() / "early-2.png").string(), areas).error(),
            reason(reasons::kSourceChanged));
  EXPECT_FALSE(fs::exists(dir_.path() / "early-2.png"));
}

// The destination is checked against the source when the export starts, but it is
// written seconds later through a link that may have been pointed at the source
// since: the write checks again right before the rename.
TEST_F(ExportTest, DestinationLinkedToTheSourceAtWriteTimeIsRefused) {
  const std::string png = fx::png(4, 4, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint8_t>(16, 5));
  const fs::path src = put("src.png", png);
  const fs::path elsewhere = put("elsewhere.png", "old");
  const fs::path link = dir_.path() / "link.png";
  fs::create_symlink(elsewhere, link);
  // What the export checked first: the link names another file.
  ASSERT_TRUE(export_picture(src.string(), link.string(), {}).ok());
  EXPECT_NE(testing::read_file(elsewhere), "old");

  // Pointed at the source before the write.
  fs::remove(link);
  fs::create_symlink(src, link);
  // write_export, the final write step on its own, must refuse a link that now leads to the
  // source. It leaves the source bytes and the link in place, and the folder holds just the
  // source, the other file and the link.
  EXPECT_EQ(write_export(src.string(), link.string(), "new bytes").error(), reason(reasons::kWouldOverwriteOriginal));
  EXPECT_EQ(testing::read_file(src), png);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);  // no temporary left
  // A link to another file is still written through.
  fs::remove(link);
  fs::create_symlink(elsewhere, link);
  // Pointed back at another file, the same write goes through the link to that file.
  EXPECT_TRUE(write_export(src.string(), link.string(), "new bytes").ok());
  EXPECT_EQ(testing::read_file(elsewhere), "new bytes");
}

}  // namespace
}  // namespace lomarin::picture
