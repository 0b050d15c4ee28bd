// Pictures stored turned or mirrored, each with its EXIF Orientation, against
// the same picture upright: loaded, analysed, previewed and exported as they
// are seen.
#include "picture/orientation.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bounded_run.hpp"
#include "exif_builder.hpp"
#include "fixture_images.hpp"
#include "picture/analyze.hpp"
#include "picture/export.hpp"
#include "picture/fixtures.hpp"
#include "picture/jpeg_inspect.hpp"
#include "picture/load.hpp"
#include "picture/peak_memory.hpp"
#include "png_chunks.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testing::Dir;
using testing::TiffBuilder;

constexpr std::uint16_t kOrientation = 0x0112, kResolutionUnit = 0x0128;

// Interleaved 8-bit pixels owned by a test.
struct Pixels {
  std::uint32_t w = 0, h = 0;
  unsigned channels = 3;
  std::vector<std::uint8_t> px;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return px.data() + (std::size_t(y) * w + x) * channels;
  }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return px.data() + (std::size_t(y) * w + x) * channels; }
};

Pixels pixels_of(const Raster& r) {
  return {r.width(), r.height(), r.channels(), {r.data(), r.data() + r.size_bytes()}};
}

// Where stored pixel (x, y) of a w × h picture is seen, by what each value says
// of the stored first row and first column: 2 top and right side, 3 bottom and
// right, 4 bottom and left, 5 left side and top, 6 right side and top, 7 right
// side and bottom, 8 left side and bottom.
std::pair<std::uint32_t, std::uint32_t> seen_at(int o, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                std::uint32_t h) {
  switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
  }
}

// The picture a camera stores for `seen` with orientation `o`.
Pixels stored_for(const Pixels& seen, int o) {
  Pixels stored{o >= 5 ? seen.h : seen.w, o >= 5 ? seen.w : seen.h, seen.channels, {}};
  stored.px.resize(seen.px.size());
  for (std::uint32_t y = 0; y < stored.h; ++y)
    for (std::uint32_t x = 0; x < stored.w; ++x) {
      const auto [sx, sy] = seen_at(o, x, y, stored.w, stored.h);
      std::copy_n(seen.at(sx, sy), seen.channels, stored.at(x, y));
    }
  return stored;
}

// A JPEG with an Exif segment holding `tiff` right after its start.
std::string with_exif(const std::string& jpeg, const std::string& tiff) {
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

// An EXIF block with the tag (and another field of the main directory before
// it).
std::string orientation_block(std::uint16_t value, bool big_endian = false) {
  return TiffBuilder(big_endian)
      .shorts(Dir::Main, kResolutionUnit, {2})
      .shorts(Dir::Main, kOrientation, {value})
      .build();
}

std::string jpeg_of(const Pixels& p, int quality = 95) {
  return fx::jpeg(p.w, p.h, static_cast<int>(p.channels), p.px, false, quality);
}

// 48 × 32: six flat 16-pixel cells of six colours, so no turn or mirror of it
// looks like another, and the chroma blocks of a JPEG never straddle two cells.
constexpr std::uint8_t kCellColours[6][3] = {{230, 30, 30},  {30, 200, 40},  {40, 50, 230},
                                             {240, 220, 30}, {20, 210, 220}, {200, 40, 210}};
Pixels six_cells() {
  Pixels p{48, 32, 3, std::vector<std::uint8_t>(48 * 32 * 3)};
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 48; ++x) std::copy_n(kCellColours[(y / 16) * 3 + x / 16], 3, p.at(x, y));
  return p;
}

// The colour of each 16-pixel cell, row by row, as the index of the cell colour
// its centre is within 6 of ("?" for none): "012/345" for six_cells.
std::string cells_of(const Pixels& p) {
  std::string out;
  for (std::uint32_t cy = 8; cy < p.h; cy += 16) {
    if (!out.empty()) out += '/';
    for (std::uint32_t cx = 8; cx < p.w; cx += 16) {
      char name = '?';
      for (int i = 0; i < 6; ++i)
        if (std::equal(kCellColours[i], kCellColours[i] + 3, p.at(cx, cy),
                       [](int a, int b) { return std::abs(a - b) <= 6; }))
          name = static_cast<char>('0' + i);
      out += name;
    }
  }
  return out;
}

class Orientations : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / name;
    fx::write(p, bytes);
    return p;
  }
  Pixels load(const std::string& name, const std::string& bytes) {
    auto loaded = load_picture(put(name, bytes));
    EXPECT_TRUE(loaded.ok()) << name;
    return loaded.ok() ? pixels_of(loaded->image) : Pixels{};
  }
  lomarin::testing::TempDir dir_;
};

// The upright picture back from each stored form: its size, and each cell's
// colour in its place (within the JPEG's loss).
TEST_F(Orientations, JpegStoredTurnedOrMirroredLoadsAsSeen) {
  const Pixels upright = six_cells();
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const Pixels stored = stored_for(upright, o);
    const Pixels got =
        load("o" + std::to_string(o) + ".jpg", with_exif(jpeg_of(stored, 100), orientation_block(o, o % 2)));
    EXPECT_EQ(std::to_string(got.w) + " x " + std::to_string(got.h), "48 x 32");
    EXPECT_EQ(cells_of(got), "012/345");
  }
}

// Every decoded pixel lands exactly where its orientation shows it, for each
// layout the JPEG decoder gives (grey, colour, and colour from CMYK), over more
// than one band of the rows gathered before they are placed and a last band
// cut short.
TEST_F(Orientations, EveryDecodedPixelLandsWhereTheTagShowsIt) {
  const std::uint32_t w = 45, h = 2 * kTurnBandRows + 44;
  const auto rgba = fx::pattern_rgba(w, h);
  std::vector<std::uint8_t> cmyk;
  for (std::size_t i = 0; i < rgba.size(); i += 4) cmyk.insert(cmyk.end(), {rgba[i], rgba[i + 1], rgba[i + 2], 200});
  const std::pair<const char*, std::string> layouts[] = {
      {"grey", fx::jpeg(w, h, 1, fx::rgba_to(rgba, 1))},
      {"colour", fx::jpeg(w, h, 3, fx::rgba_to(rgba, 3))},
      {"cmyk", fx::jpeg(w, h, 4, cmyk)},
  };
  for (const auto& [layout, plain] : layouts) {
    const Pixels as_stored = load(std::string(layout) + ".jpg", plain);
    ASSERT_EQ(as_stored.w, w);
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(std::string(layout) + ", orientation " + std::to_string(o));
      const Pixels got = load(std::string(layout) + std::to_string(o) + ".jpg", with_exif(plain, orientation_block(o)));
      ASSERT_EQ(got.w, o >= 5 ? h : w);
      ASSERT_EQ(got.h, o >= 5 ? w : h);
      ASSERT_EQ(got.channels, as_stored.channels);
      std::size_t misplaced = 0;
      for (std::uint32_t y = 0; y < as_stored.h; ++y)
        for (std::uint32_t x = 0; x < as_stored.w; ++x) {
          const auto [sx, sy] = seen_at(o, x, y, as_stored.w, as_stored.h);
          if (!std::equal(as_stored.at(x, y), as_stored.at(x, y) + as_stored.channels, got.at(sx, sy))) ++misplaced;
        }
      EXPECT_EQ(misplaced, 0u);
    }
  }
}

// A tag the webview would not turn by leaves the picture as stored: a value out
// of range, none, another type or count, one in the thumbnail's directory only,
// a block that is not TIFF; and a PNG's or WebP's tag, which the webview does
// not apply to the original file either.
TEST_F(Orientations, AnyOtherTagLeavesThePictureAsStored) {
  const auto rgba = fx::pattern_rgba(20, 12);
  const std::string plain = fx::jpeg(20, 12, 3, fx::rgba_to(rgba, 3));
  const Pixels as_stored = load("plain.jpg", plain);
  const auto block = [](auto build) {
    TiffBuilder b;
    build(b);
    return b.build();
  };
  const std::pair<const char*, std::string> jpegs[] = {
      {"value 0", with_exif(plain, orientation_block(0))},
      {"value 9", with_exif(plain, orientation_block(9))},
      {"value 65535", with_exif(plain, orientation_block(65535, true))},
      {"no tag", with_exif(plain, block([](TiffBuilder& b) { b.shorts(Dir::Main, kResolutionUnit, {2}); }))},
      {"no EXIF at all", plain},
      {"a LONG of 6", with_exif(plain, block([](TiffBuilder& b) {
                                  b.raw({Dir::Main, kOrientation, testing::Long, 1, std::string("\x06\0\0\0", 4)});
                                }))},
      {"two SHORTs of 6", with_exif(plain, block([](TiffBuilder& b) {
                                      b.shorts(Dir::Main, kOrientation, {6, 6});
                                    }))},
      {"6 in the Exif directory",
       with_exif(plain, block([](TiffBuilder& b) { b.shorts(Dir::Exif, kOrientation, {6}); }))},
      {"6 in the thumbnail's directory",
       with_exif(plain, block([](TiffBuilder& b) {
                   b.shorts(Dir::Main, kResolutionUnit, {2}).shorts(Dir::Thumbnail, kOrientation, {6});
                 }))},
      {"not TIFF", with_exif(plain, "XX" + orientation_block(6).substr(2))},
      {"main directory past the block's end", with_exif(plain, std::string("II*\0\xF0\0\0\0", 8))},
      {"the block ending inside the tag's field", with_exif(plain, orientation_block(6).substr(0, 8 + 2 + 12 - 4))},
  };
  for (const auto& [what, bytes] : jpegs) {
    SCOPED_TRACE(what);
    const Pixels got = load("t.jpg", bytes);
    EXPECT_EQ(got.w, 20u);
    EXPECT_EQ(got.h, 12u);
    EXPECT_TRUE(got.px == as_stored.px);
  }

  // A PNG and a WebP carrying a good tag of 6 are shown as stored.
  const std::string tiff = orientation_block(6);
  const std::string png = fx::png(20, 12, PNG_COLOR_TYPE_RGB, 8, fx::rgba_to(rgba, 3));
  const std::string png_tagged = png.substr(0, 8 + 25) + testing::png_chunk("eXIf", tiff) + png.substr(8 + 25);
  EXPECT_EQ(orientation_tag(png_tagged), Orientation::TurnedRight);
  EXPECT_EQ(shown_orientation(png_tagged, PictureFormat::Png), Orientation::Upright);
  const Pixels png_got = load("t.png", png_tagged);
  EXPECT_EQ(png_got.w, 20u);
  EXPECT_EQ(png_got.px, fx::rgba_to(rgba, 3));

  const std::string webp_tagged = testing::webp_with_exif(tiff);
  EXPECT_EQ(orientation_tag(webp_tagged), Orientation::TurnedRight);
  EXPECT_EQ(shown_orientation(webp_tagged, PictureFormat::WebP), Orientation::Upright);
  EXPECT_EQ(shown_orientation(with_exif(plain, tiff), PictureFormat::Jpeg), Orientation::TurnedRight);
}

// A picture seen on its side is never held twice: the turned raster is filled
// as the rows are decoded, so loading it costs what loading it upright does.
TEST_F(Orientations, TurningAsItDecodesHoldsOnePicture) {
  const std::uint32_t w = 4000, h = 3000;
  Pixels p{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.at(x, y);
      px[0] = static_cast<std::uint8_t>(x * 255 / w), px[1] = static_cast<std::uint8_t>(y * 255 / h), px[2] = 90;
    }
  const std::string plain = jpeg_of(p, 80);
  p = {};
  const fs::path upright = put("upright.jpg", plain);
  const fs::path turned = put("turned.jpg", with_exif(plain, orientation_block(6)));
  const auto upright_peak = peak_growth_mib([&] { (void)load_picture(upright); });
  const auto turned_peak = peak_growth_mib([&] {
    auto l = load_picture(turned);
    if (!l.ok() || l->image.width() != h) std::_Exit(1);  // no figure, and the test fails
  });
  ASSERT_TRUE(upright_peak);
  ASSERT_TRUE(turned_peak) << "not loaded turned";
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator adds its own zones to every buffer
  const double picture_mib = double(w) * h * 3 / (1 << 20);
  EXPECT_LT(*turned_peak, picture_mib * 1.25) << "MiB; upright " << *upright_peak << " MiB";
#endif
  EXPECT_LT(*turned_peak, *upright_peak + 8) << "MiB";
}

// The preview's pixels, decoded from its data URL.
Pixels preview_pixels(const std::string& url) {
  const std::string jpeg = inspect::unbase64(url.substr(url.find(',') + 1));
  auto d = decode_jpeg({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}, {});
  return d.raster ? pixels_of(*d.raster) : Pixels{};
}

double mean_difference(const Pixels& a, const Pixels& b) {
  if (a.px.size() != b.px.size() || a.px.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) sum += std::abs(int(a.px[i]) - int(b.px[i]));
  return sum / a.px.size();
}

// A photo with a QR code, an e-mail address, a phone number and a face, stored
// as a phone stores it, is checked as it is seen: the same findings in the same
// places as the upright photo, an upright preview, and a cleaned copy that
// stands upright with its covered area over the code.
TEST_F(Orientations, PhotoStoredTurnedIsCheckedPreviewedAndCleanedAsSeen) {
  auto photo = load_picture(picture::testing::fixture("all-kinds.jpg"));
  ASSERT_TRUE(photo.ok());
  const Pixels upright = pixels_of(photo->image);
  ASSERT_EQ(upright.w, 1100u);
  const fs::path upright_path = put("upright.jpg", jpeg_of(upright));
  auto reference = analyze_picture(upright_path.string(), picture_engines(), testing::kAmpleTimes);
  ASSERT_TRUE(reference.ok());
  std::vector<std::string> kinds;
  for (const auto& f : reference->findings) kinds.push_back(f.kind + " " + f.label);
  ASSERT_EQ(kinds, (std::vector<std::string>{"qr QR code: https://example.org/ticket/4711",
                                             "email Email address: jane.roe@example.com",
                                             "phone Phone number: +49 30 1234567", "face Face"}));
  const Pixels reference_preview = preview_pixels(reference->preview);

  for (int o : {6, 8, 3, 5, 7, 2, 4}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path src =
        put("phone" + std::to_string(o) + ".jpg", with_exif(jpeg_of(stored_for(upright, o)), orientation_block(o)));
    auto r = analyze_picture(src.string(), picture_engines(), testing::kAmpleTimes);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->width, 1100u);
    EXPECT_EQ(r->height, 700u);
    std::vector<std::string> got;
    for (const auto& f : r->findings) got.push_back(f.kind + " " + f.label);
    ASSERT_EQ(got, kinds);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Region want = *reference->findings[i].region, have = *r->findings[i].region;
      const float tolerance = reference->findings[i].kind == "face" ? 0.03f : 0.01f;
      EXPECT_NEAR(have.x, want.x, tolerance) << got[i];
      EXPECT_NEAR(have.y, want.y, tolerance) << got[i];
      EXPECT_NEAR(have.w, want.w, tolerance) << got[i];
      EXPECT_NEAR(have.h, want.h, tolerance) << got[i];
    }
    EXPECT_LT(mean_difference(preview_pixels(r->preview), reference_preview), 3.0);

    // The copy: the photo upright, the code covered where it is seen.
    const Region qr = *r->findings[0].region;
    const fs::path out = dir_.path() / ("clean" + std::to_string(o) + ".png");
    auto exported = export_picture(src.string(), out.string(), {{qr.x, qr.y, qr.w, qr.h, RedactionMode::Cover}});
    ASSERT_TRUE(exported.ok()) << exported.error().code;
    auto copy = load_picture(out);
    ASSERT_TRUE(copy.ok());
    const Pixels clean = pixels_of(copy->image);
    ASSERT_EQ(clean.w, 1100u);
    ASSERT_EQ(clean.h, 700u);
    const std::uint8_t* centre =
        clean.at(std::uint32_t((qr.x + qr.w / 2) * 1100), std::uint32_t((qr.y + qr.h / 2) * 700));
    EXPECT_EQ(std::vector<std::uint8_t>(centre, centre + 3), (std::vector<std::uint8_t>{0x11, 0x13, 0x17}));
    const auto face = *r->findings.back().region;
    const auto face_x = std::uint32_t((face.x + face.w / 2) * 1100),
               face_y = std::uint32_t((face.y + face.h / 2) * 700);
    for (unsigned c = 0; c < 3; ++c)
      EXPECT_NEAR(clean.at(face_x, face_y)[c], upright.at(face_x, face_y)[c], 24) << "face centre";
  }
}

}  // namespace
}  // namespace lomarin::picture
