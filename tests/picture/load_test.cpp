#include "picture/load.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "fixture_images.hpp"
#include "picture/fixtures.hpp"
#include "picture/peak_memory.hpp"
#include "picture/picture_error.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using lomarin::testing::TempDir;

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

AppError reason(const char* r) { return picture_validation_error(r); }

std::vector<std::uint8_t> pixels(const Raster& r) { return {r.data(), r.data() + r.size_bytes()}; }

// A PNG that declares `w` × `h` in its header and then ends: enough for the limit
// checks, which come before any pixel is read.
std::string png_header_only(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type, std::uint8_t depth = 8) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  unsigned char ihdr[17] = {'I', 'H', 'D', 'R'};
  for (int i = 0; i < 4; ++i) {
    ihdr[4 + i] = static_cast<unsigned char>(w >> (24 - 8 * i));
    ihdr[8 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
  }
  ihdr[12] = depth;
  ihdr[13] = colour_type;
  out.append("\0\0\0\x0d", 4);
  out.append(reinterpret_cast<char*>(ihdr), sizeof ihdr);
  const uLong crc = crc32(0, ihdr, sizeof ihdr);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (24 - 8 * i)) & 0xFF));
  out.append("\0\0\0\x10IDAT", 8);  // the pixel data would start here
  return out;
}

// One PNG chunk: length, type, data and checksum.
std::string png_chunk(const char* type, const std::string& data) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((data.size() >> (24 - 8 * i)) & 0xFF));
  const std::string body = std::string(type, 4) + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (24 - 8 * i)) & 0xFF));
  return out;
}

// `size` letters, zlib-compressed: a few KiB that inflate to `size`.
std::string deflated_letters(std::size_t size) {
  const std::string zeros(size, 'A');
  uLongf length = compressBound(static_cast<uLong>(size));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
            static_cast<uLong>(size), 9);
  out.resize(length);
  return out;
}

// A run-length compressed BMP: BITMAPINFOHEADER, the palette (RGB triples) and
// the code stream as given.
std::string bmp_rle(std::int32_t w, std::int32_t h, int bits, const std::vector<std::uint8_t>& rgb_palette,
                    const std::vector<std::uint8_t>& stream) {
  auto le = [](std::string& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint32_t colours = static_cast<std::uint32_t>(rgb_palette.size() / 3);
  const std::uint32_t offset = 14 + 40 + colours * 4;
  std::string out = "BM";
  le(out, offset + static_cast<std::uint32_t>(stream.size()), 4);
  le(out, 0, 4);
  le(out, offset, 4);
  le(out, 40, 4);
  le(out, static_cast<std::uint32_t>(w), 4);
  le(out, static_cast<std::uint32_t>(h), 4);
  le(out, 1, 2);
  le(out, static_cast<std::uint32_t>(bits), 2);
  le(out, bits == 8 ? 1 : 2, 4);  // BI_RLE8, BI_RLE4
  le(out, static_cast<std::uint32_t>(stream.size()), 4);
  le(out, 2835, 4);
  le(out, 2835, 4);
  le(out, colours, 4);
  le(out, 0, 4);
  for (std::size_t i = 0; i + 2 < rgb_palette.size(); i += 3) {
    out.push_back(static_cast<char>(rgb_palette[i + 2]));
    out.push_back(static_cast<char>(rgb_palette[i + 1]));
    out.push_back(static_cast<char>(rgb_palette[i]));
    out.push_back('\0');
  }
  out.append(stream.begin(), stream.end());
  return out;
}

class LoadTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / name;
    fx::write(p, bytes);
    return p;
  }
  TempDir dir_;
};

TEST_F(LoadTest, RecognisesEachFormatByItsFirstBytesAndKeepsTheDecoderLayout) {
  const auto rgba = fx::pattern_rgba(9, 7, 200);
  struct Case {
    std::string name;
    std::string bytes;
    PictureFormat format;
    PixelLayout layout;
  };
  const Case cases[] = {
      {"a.jpg", fx::png(9, 7, PNG_COLOR_TYPE_RGBA, 8, rgba), PictureFormat::Png, PixelLayout::Rgba},  // name lies
      {"b.png", fx::jpeg(9, 7, 3, fx::rgba_to(rgba, 3)), PictureFormat::Jpeg, PixelLayout::Rgb},
      {"c", fx::jpeg(9, 7, 1, fx::rgba_to(rgba, 1)), PictureFormat::Jpeg, PixelLayout::Gray},
      {"d.gif", fx::gif(9, 7, {1, 2, 3}, {{0, 0, 9, 7, std::vector<std::uint8_t>(63, 0)}}), PictureFormat::Gif,
       PixelLayout::Rgba},
      {"e.webp", fx::webp(9, 7, rgba, true), PictureFormat::WebP, PixelLayout::Rgba},
      {"f.webp", fx::webp(9, 7, fx::pattern_rgba(9, 7), false), PictureFormat::WebP, PixelLayout::Rgb},
      {"g.bmp", fx::bmp(9, 7, 24, rgba), PictureFormat::Bmp, PixelLayout::Rgb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_picture(put(c.name, c.bytes));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->format, c.format);
    EXPECT_EQ(loaded->image.layout(), c.layout);
    EXPECT_EQ(loaded->image.width(), 9u);
    EXPECT_EQ(loaded->image.height(), 7u);
    EXPECT_EQ(std::string(loaded->bytes.begin(), loaded->bytes.end()), c.bytes);
  }
  EXPECT_EQ(format_name(PictureFormat::WebP), "webp");
  EXPECT_EQ(format_name(PictureFormat::Jpeg), "jpeg");
}

TEST_F(LoadTest, LosslessFormatsDecodeToTheExactPixels) {
  const auto rgba = fx::pattern_rgba(13, 5, 77);
  const auto rgb = fx::rgba_to(rgba, 3);
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::uint8_t> expect;
  };
  const Case cases[] = {
      {"rgba.png", fx::png(13, 5, PNG_COLOR_TYPE_RGBA, 8, rgba), rgba},
      {"rgb-interlaced.png", fx::png(13, 5, PNG_COLOR_TYPE_RGB, 8, rgb, true), rgb},
      {"gray.png", fx::png(13, 5, PNG_COLOR_TYPE_GRAY, 8, fx::rgba_to(rgba, 1)), fx::rgba_to(rgba, 1)},
      {"gray-alpha.png", fx::png(13, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, fx::rgba_to(rgba, 2)), fx::rgba_to(rgba, 2)},
      {"lossless.webp", fx::webp(13, 5, rgba, true), rgba},
      {"24.bmp", fx::bmp(13, 5, 24, rgba), rgb},
      {"32.bmp", fx::bmp(13, 5, 32, rgba), rgba},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_picture(put(c.name, c.bytes));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(pixels(loaded->image), c.expect);
  }
}

TEST_F(LoadTest, PngPaletteTransparencyLowAndHighBitDepths) {
  // Palette of three colours, the second one transparent.
  auto palette = load_picture(put("p.png", fx::png(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2},
                                                   false, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {255, 0})));
  ASSERT_TRUE(palette.ok());
  EXPECT_EQ(palette->image.layout(), PixelLayout::Rgba);
  EXPECT_EQ(pixels(palette->image), (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 255}));

  // One-bit gray widens to 8 bits.
  auto bits1 = load_picture(put("g1.png", fx::png(8, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000})));
  ASSERT_TRUE(bits1.ok());
  EXPECT_EQ(pixels(bits1->image), (std::vector<std::uint8_t>{255, 0, 255, 0, 0, 0, 0, 0}));

  // 16 bits stay 16 bits, as native numbers.
  auto deep = load_picture(put("d.png", fx::png(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF})));
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->image.bits(), 16u);
  std::uint16_t v[3];
  std::memcpy(v, deep->image.data(), 6);
  EXPECT_EQ(v[0], 0x1234);
  EXPECT_EQ(v[1], 0xABCD);
  EXPECT_EQ(v[2], 0xFFFF);
  std::uint8_t rgb8[3];
  row_to_rgb8(deep->image, 0, rgb8);
  EXPECT_EQ(rgb8[0], 0x12);
  EXPECT_EQ(rgb8[1], 171);  // 0xABCD × 255 / 65535, rounded
  EXPECT_EQ(rgb8[2], 0xFF);
}

TEST_F(LoadTest, JpegColourSpaces) {
  // A progressive file holds the same coefficients in another order: same pixels.
  const auto rgb = fx::rgba_to(fx::pattern_rgba(16, 16), 3);
  auto progressive = load_picture(put("p.jpg", fx::jpeg(16, 16, 3, rgb, true)));
  auto baseline = load_picture(put("b.jpg", fx::jpeg(16, 16, 3, rgb, false)));
  ASSERT_TRUE(progressive.ok());
  ASSERT_TRUE(baseline.ok());
  EXPECT_EQ(pixels(progressive->image), pixels(baseline->image));

  // Four-channel files hold inverted CMYK: each colour is multiplied by K.
  std::vector<std::uint8_t> cmyk;
  for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {200, 100, 255, 128});
  auto four = load_picture(put("c.jpg", fx::jpeg(8, 8, 4, cmyk, false, 100)));
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four->image.layout(), PixelLayout::Rgb);
  EXPECT_NEAR(four->image.data()[0], 200 * 128 / 255, 2);
  EXPECT_NEAR(four->image.data()[1], 100 * 128 / 255, 2);
  EXPECT_NEAR(four->image.data()[2], 128, 2);
}

TEST_F(LoadTest, AnimatedPicturesGiveTheirFirstFrame) {
  // GIF: the first frame covers part of the screen; its transparent index and the
  // uncovered part stay transparent. The second frame is never drawn.
  fx::GifFrame first{1, 1, 2, 2, {1, 2, 0, 1}, 0};
  fx::GifFrame second{0, 0, 4, 3, std::vector<std::uint8_t>(12, 2), -1};
  const std::vector<std::uint8_t> palette{0, 0, 0, 255, 0, 0, 0, 255, 0};
  for (bool interlace : {false, true}) {
    auto g = load_picture(put("a.gif", fx::gif(4, 3, palette, {first, second}, interlace)));
    ASSERT_TRUE(g.ok());
    std::vector<std::uint8_t> want(4 * 3 * 4, 0);
    auto set = [&](int x, int y, std::initializer_list<std::uint8_t> px) {
      std::copy(px.begin(), px.end(), want.begin() + (y * 4 + x) * 4);
    };
    set(1, 1, {255, 0, 0, 255});
    set(2, 1, {0, 255, 0, 255});
    set(2, 2, {255, 0, 0, 255});
    EXPECT_EQ(pixels(g->image), want) << "interlace " << interlace;
  }

  const auto red = fx::pattern_rgba(6, 4);
  auto blue = red;
  for (std::size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 255;
  auto w = load_picture(put("a.webp", fx::webp_animated(6, 4, {red, blue})));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->format, PictureFormat::WebP);
  EXPECT_EQ(pixels(w->image), fx::rgba_to(red, 3));  // an opaque frame over the whole canvas
}

TEST_F(LoadTest, AnythingElseIsAnUnsupportedFormat) {
  const std::pair<const char*, std::string> cases[] = {
      {"tiff", std::string("II*\0\x08\0\0\0", 8)},
      {"ico", std::string("\0\0\1\0\1\0\x10\x10", 8)},
      {"empty", ""},
      {"text", "hello, this is not a picture\n"},
      {"short png", std::string("\x89PNG", 4)},
      {"riff not webp", "RIFF\x10\0\0\0WAVEfmt "},
      {"gif without image", "GIF89a\x01\0\x01\0\0\0\0;"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto loaded = load_picture(put("x", bytes));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), reason(reasons::kUnsupportedFormat));
  }
}

TEST_F(LoadTest, TruncatedAndDamagedFilesOfEveryFormatAreRefused) {
  const auto rgba = fx::pattern_rgba(24, 20);
  const std::pair<const char*, std::string> files[] = {
      {"png", fx::png(24, 20, PNG_COLOR_TYPE_RGBA, 8, rgba)},
      {"jpeg", fx::jpeg(24, 20, 3, fx::rgba_to(rgba, 3))},
      {"progressive jpeg", fx::jpeg(24, 20, 3, fx::rgba_to(rgba, 3), true)},
      {"gif", fx::gif(24, 20, {1, 2, 3, 4, 5, 6}, {{0, 0, 24, 20, std::vector<std::uint8_t>(480, 1)}})},
      {"webp", fx::webp(24, 20, rgba, true)},
      {"lossy webp", fx::webp(24, 20, rgba, false)},
      {"bmp", fx::bmp(24, 20, 24, rgba)},
  };
  for (const auto& [name, whole] : files) {
    // Cut after the signature, inside the header, and just before the end.
    for (std::size_t keep : {std::size_t{10}, std::size_t{30}, whole.size() / 2, whole.size() - 3}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
      auto d = decode_picture(span_of(whole.substr(0, keep)), *sniff_format(span_of(whole)), {});
      EXPECT_FALSE(d.raster.has_value());
    }
    // A run of damaged bytes in the middle never crashes; most decoders notice.
    std::string damaged = whole;
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 16 && i < damaged.size(); ++i) damaged[i] ^= 0x5A;
    (void)decode_picture(span_of(damaged), *sniff_format(span_of(whole)), {});
  }
}

TEST_F(LoadTest, DimensionAndMemoryLimits) {
  // 12001 × 10 is too wide; 12000 × 12000 RGBA needs 576,000,000 bytes, over the budget.
  auto wide = decode_png(span_of(png_header_only(12001, 10, PNG_COLOR_TYPE_RGB)), {});
  EXPECT_FALSE(wide.raster);
  EXPECT_EQ(wide.failure, DecodeFailure::TooWide);
  auto big = decode_png(span_of(png_header_only(12000, 12000, PNG_COLOR_TYPE_RGBA)), {});
  EXPECT_FALSE(big.raster);
  EXPECT_EQ(big.failure, DecodeFailure::OverBudget);
  // The same size as RGB (432,000,000 bytes) is admitted: it fails only for lack of pixels.
  auto rgb = decode_png(span_of(png_header_only(12000, 12000, PNG_COLOR_TYPE_RGB)), {});
  EXPECT_FALSE(rgb.raster);
  EXPECT_EQ(rgb.failure, DecodeFailure::Malformed);
  DecodeFailure f{};
  EXPECT_EQ(admit_raster(12000, 12000, PixelLayout::Rgb, 8, {}, f), std::optional<std::size_t>(536870912 - 432000000));
  EXPECT_FALSE(admit_raster(12000, 12000, PixelLayout::Rgba, 8, {}, f));
  EXPECT_FALSE(admit_raster(12000, 12001, PixelLayout::Gray, 8, {}, f));
  EXPECT_EQ(f, DecodeFailure::TooWide);

  // Every decoder applies the limits it is given, before decoding.
  const auto rgba = fx::pattern_rgba(40, 30);
  const DecodeLimits narrow{39, 100, 1 << 20};
  const DecodeLimits tight{100, 100, 40 * 30 * 3 - 1};
  const std::string all[] = {fx::png(40, 30, PNG_COLOR_TYPE_RGB, 8, fx::rgba_to(rgba, 3)),
                             fx::jpeg(40, 30, 3, fx::rgba_to(rgba, 3)),
                             fx::gif(40, 30, {1, 2, 3}, {{0, 0, 40, 30, std::vector<std::uint8_t>(1200, 0)}}),
                             fx::webp(40, 30, fx::pattern_rgba(40, 30), false), fx::bmp(40, 30, 24, rgba)};
  for (const auto& bytes : all) {
    const auto format = *sniff_format(span_of(bytes));
    SCOPED_TRACE(format_name(format));
    EXPECT_TRUE(decode_picture(span_of(bytes), format, {}).raster);
    EXPECT_EQ(decode_picture(span_of(bytes), format, narrow).failure, DecodeFailure::TooWide);
    EXPECT_EQ(decode_picture(span_of(bytes), format, tight).failure, DecodeFailure::OverBudget);
  }
}

TEST_F(LoadTest, FileSizeCapIsExactAndNothingButRegularFilesIsRead) {
  // Bytes after the end of a PNG are ignored, so padding makes a file of any size.
  std::string exact = fx::png(2, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4});
  exact.resize(kMaxPictureFileBytes, '\0');
  auto ok = load_picture(put("exact.png", exact));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->bytes.size(), kMaxPictureFileBytes);

  exact.push_back('\0');
  auto over = load_picture(put("over.png", exact));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), reason(reasons::kTooLarge));
  EXPECT_EQ(error_to_json(over.error()).dump(),
            R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"too_large"}]})");

  EXPECT_EQ(load_picture(dir_.path() / "missing.png").error(), reason(reasons::kUnreadable));
  EXPECT_EQ(load_picture(dir_.path()).error(), reason(reasons::kUnreadable));
  const fs::path fifo = dir_.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_picture(fifo).error(), reason(reasons::kUnreadable));  // and does not wait for a writer
  EXPECT_EQ(read_picture_file("/dev/zero").error(), reason(reasons::kUnreadable));
  if (::geteuid() != 0) {
    const fs::path locked = put("locked.png", fx::png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {0}));
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(load_picture(locked).error(), reason(reasons::kUnreadable));
  }
}

TEST_F(LoadTest, CompressedTextAndProfileChunksAreNotInflated) {
  // A 4 × 4 picture carrying 24 zTXt, 24 iTXt and an iCCP chunk that each inflate
  // to almost 16 MiB (the per-chunk cap): about 770 MiB of text in a file of a few
  // hundred KiB. None of it is needed for the pixels.
  const auto rgba = fx::pattern_rgba(4, 4);
  const std::string plain = fx::png(4, 4, PNG_COLOR_TYPE_RGB, 8, fx::rgba_to(rgba, 3));
  const std::string body = deflated_letters((16u << 20) - 64);
  std::string chunks = png_chunk("iCCP", std::string("icc\0\0", 5) + body);
  for (int i = 0; i < 24; ++i) {
    chunks += png_chunk("zTXt", "Comment" + std::string("\0\0", 2) + body);
    chunks += png_chunk("iTXt", "Comment" + std::string("\0\1\0", 3) + std::string("\0\0", 2) + body);
  }
  std::string hostile = plain;
  hostile.insert(8 + 25, chunks);  // after the signature and IHDR
  ASSERT_LT(hostile.size(), 1u << 20);

  auto decoded = decode_png(span_of(hostile), {});
  ASSERT_TRUE(decoded.raster);
  EXPECT_EQ(pixels(*decoded.raster), fx::rgba_to(rgba, 3));

  const auto growth = peak_growth_mib([&] { (void)decode_png(span_of(hostile), {}); });
  ASSERT_TRUE(growth);
  EXPECT_LT(*growth, 32.0) << "MiB";
}

TEST_F(LoadTest, RunLengthCompressedBmpDecodesUnderTheSameLimits) {
  // An RLE8 file written by ImageMagick gives the pixels of its uncompressed twin.
  const std::string rle8 = lomarin::testing::read_file(picture::testing::fixture("rle8.bmp"));
  const std::string plain8 = lomarin::testing::read_file(picture::testing::fixture("rle8-plain.bmp"));
  auto packed = decode_bmp(span_of(rle8), {});
  auto unpacked = decode_bmp(span_of(plain8), {});
  ASSERT_TRUE(packed.raster);
  ASSERT_TRUE(unpacked.raster);
  EXPECT_EQ(packed.raster->width(), 23u);
  EXPECT_EQ(packed.raster->height(), 13u);
  EXPECT_EQ(packed.raster->layout(), PixelLayout::Rgb);
  EXPECT_EQ(pixels(*packed.raster), pixels(*unpacked.raster));
  auto loaded = load_picture(put("rle8.bmp", rle8));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->format, PictureFormat::Bmp);

  // Hand-written streams: runs, literal stretches with their padding, a move, a
  // run clipped at the row's end, and rows left out (the first palette colour).
  const std::vector<std::uint8_t> pal{9, 9, 9, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // grey, red, green, blue
  const std::uint8_t G[] = {9, 9, 9}, R[] = {255, 0, 0}, Gr[] = {0, 255, 0}, B[] = {0, 0, 255};
  auto rows = [](std::initializer_list<const std::uint8_t*> px) {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t* p : px) out.insert(out.end(), p, p + 3);
    return out;
  };
  struct Case {
    const char* what;
    int bits;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> want;  // top row first
  };
  const Case cases[] = {
      {"RLE4: alternating run, literal nibbles, move",
       4,
       {5, 0x12, 0, 0,             // bottom row: 1 2 1 2 1
        0, 3, 0x31, 0x20, 2, 0x33, 0, 0,  // middle row: literal 3 1 2, then 3 3
        0, 2, 2, 0, 1, 0x10, 0, 1},       // top row: move 2 right, one 1; end
       rows({G, G, R, G, G, B, R, Gr, B, B, R, Gr, R, Gr, R})},
      {"RLE8: literal of odd length padded, run clipped at the row's end, rows left out",
       8,
       {0, 3, 1, 2, 3, 0,  // literal 1 2 3 and its padding byte
        9, 2, 0, 0,        // a run of 9 clipped to the 2 pixels left
        0, 1},             // end: the two upper rows stay grey
       rows({G, G, G, G, G, G, G, G, G, G, R, Gr, B, Gr, Gr})},
      {"RLE8: a move past the top ends the picture", 8, {2, 1, 0, 2, 0, 9, 0, 0}, rows({G, G, G, G, G, G, G, G, G, G, R, R, G, G, G})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = decode_bmp(span_of(bmp_rle(5, 3, c.bits, pal, c.stream)), {});
    ASSERT_TRUE(r.raster);
    EXPECT_EQ(pixels(*r.raster), c.want);
  }

  // The limits apply before anything is drawn; damaged headers and cut-off streams are refused.
  EXPECT_EQ(decode_bmp(span_of(bmp_rle(12001, 1, 8, pal, {0, 1})), {}).failure, DecodeFailure::TooWide);
  EXPECT_EQ(decode_bmp(span_of(bmp_rle(100, 100, 8, pal, {0, 1})), {200, 200, 100 * 100 * 3 - 1}).failure,
            DecodeFailure::OverBudget);
  EXPECT_EQ(decode_bmp(span_of(bmp_rle(5, -3, 8, pal, {0, 1})), {}).failure, DecodeFailure::Malformed);
  EXPECT_EQ(decode_bmp(span_of(bmp_rle(5, 3, 8, pal, {5, 1, 0, 0, 5})), {}).failure, DecodeFailure::Malformed);
  EXPECT_EQ(decode_bmp(span_of(bmp_rle(5, 3, 8, pal, {0, 4, 1, 2})), {}).failure, DecodeFailure::Malformed);
  std::string wrong_depth = bmp_rle(5, 3, 8, pal, {0, 1});
  wrong_depth[28] = 4;  // BI_RLE8 with 4 bits per pixel
  EXPECT_EQ(decode_bmp(span_of(wrong_depth), {}).failure, DecodeFailure::Malformed);
}

}  // namespace
}  // namespace lomarin::picture
