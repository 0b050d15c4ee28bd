/*
 * Builds small encoded picture files in memory for the tests and returns each as a byte string.
 * PNG, JPEG, GIF and WebP go through their codec libraries, and BMP headers are written by hand.
 * Encoders that write through a callback get the output string as their user pointer; the others
 * fill a buffer of their own, which is copied out and then freed. pattern_rgba and rgba_to make
 * the pixel inputs, and write stores a result on disk. Callers must pass pixel buffers of the
 * sizes the dimensions imply.
 */
#include "picture/fixtures.hpp"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace lomarin::picture::fixtures {

namespace {
// libpng's write callback: each block of output is appended to the Bytes that png_set_write_fn
// registered as the io pointer.
void sink(png_structp png, png_bytep data, png_size_t n) {
  static_cast<Bytes*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// An empty flush, as the output is an in-memory string.
void flush(png_structp) {}
}  // namespace

Bytes png(std::uint32_t w, std::uint32_t h, int colour_type, int depth, const std::vector<std::uint8_t>& rows,
          bool interlace, const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& trns,
          const std::vector<std::pair<std::string, std::string>>& texts) {
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports errors by a longjmp back to here, which turns them into an exception.
  if (setjmp(png_jmpbuf(p))) throw std::runtime_error("png fixture");
  png_set_write_fn(p, &out, sink, flush);
  png_set_IHDR(p, info, w, h, depth, colour_type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  // Palette bytes are read as RGB triples, and an incomplete trailing triple is dropped: ten bytes
  // give three entries.
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) pal.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (!pal.empty()) png_set_PLTE(p, info, pal.data(), static_cast<int>(pal.size()));
  if (!trns.empty()) {
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
      // For palette images tRNS holds one alpha byte per palette index, in index order.
      png_set_tRNS(p, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    } else {
      // Otherwise tRNS names one transparent colour: trns[0] serves as both the gray level and
      // red, trns[1] and trns[2] as green and blue, and missing ones are 0.
      png_color_16 c{};
      c.gray = trns[0];
      c.red = trns[0];
      c.green = trns.size() > 1 ? trns[1] : 0;
      c.blue = trns.size() > 2 ? trns[2] : 0;
      png_set_tRNS(p, info, nullptr, 0, &c);
    }
  }
  std::vector<png_text> text(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    text[i].compression = PNG_TEXT_COMPRESSION_NONE;
    // The text entries point into the caller's strings, which stay alive for the whole call.
    text[i].key = const_cast<char*>(texts[i].first.c_str());
    text[i].text = const_cast<char*>(texts[i].second.c_str());
  }
  if (!text.empty()) png_set_text(p, info, text.data(), static_cast<int>(text.size()));
  png_write_info(p, info);
  // The row stride comes from the buffer size, so rows must hold h equal, already packed rows; an
  // 8-pixel 1-bit gray row is one byte.
  const std::size_t stride = rows.size() / h;
  std::vector<png_bytep> ptrs(h);
  for (std::uint32_t y = 0; y < h; ++y) ptrs[y] = const_cast<png_bytep>(rows.data() + stride * y);
  // png_write_image takes full rows and makes the Adam7 passes itself when interlacing is set.
  png_write_image(p, ptrs.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

Bytes jpeg(std::uint32_t w, std::uint32_t h, int components, const std::vector<std::uint8_t>& samples,
           bool progressive, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates and grows the output buffer and writes its pointer and size back into
  // data and size.
  jpeg_mem_dest(&c, &data, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  // Four components are labelled CMYK; any other count besides 1 and 3 is treated the same.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // jpeg_set_defaults must come after in_color_space is set, since it picks the file's colour
  // space from it.
  jpeg_set_defaults(&c);
  // TRUE limits the quantisation values to 8-bit, baseline-compatible tables.
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // Rows are packed at w × components bytes, and next_scanline is advanced by
    // jpeg_write_scanlines.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(c.next_scanline) * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(reinterpret_cast<const char*>(data), size);
  // The memory destination allocates with malloc, so the buffer is released with free after
  // copying.
  std::free(data);
  return out;
}

namespace {
// giflib's output callback; returning n reports every byte as written.
int gif_sink(GifFileType* g, const GifByteType* data, int n) {
  static_cast<Bytes*>(g->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n;
}
}  // namespace

Bytes gif(int screen_w, int screen_h, const std::vector<std::uint8_t>& palette, const std::vector<GifFrame>& frames,
          bool interlace) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gif_sink, &error);
  GifColorType colours[256] = {};
  // Fills up to 256 entries from RGB triples, and the rest stay black from the zero initialiser:
  // {1, 2, 3} sets only entry 0.
  for (std::size_t i = 0; i < 256 && i * 3 + 2 < palette.size(); ++i) {
    colours[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  // Writes a GIF89 file, the version that carries graphics control extensions.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, screen_w, screen_h, 8, 0, map);
  for (const auto& f : frames) {
    GraphicsControlBlock gcb{};
    // A transparent value of -1 means the frame has no transparent index.
    gcb.TransparentColor = f.transparent;
    // Each frame has a delay of 10 hundredths of a second.
    gcb.DelayTime = 10;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    // nullptr gives the frame no local colour map, so it uses the global one.
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, interlace, nullptr);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(f.w));
    // Copies row y into a scratch line, since EGifPutLine takes a writable buffer.
    auto put = [&](int y) {
      std::memcpy(line.data(), f.indices.data() + static_cast<std::size_t>(y) * f.w, line.size());
      EGifPutLine(g, line.data(), f.w);
    };
    if (interlace) {
      // An interlaced image wants its rows in four passes: every 8th row from 0, every 8th from 4,
      // every 4th from 2, every 2nd from 1. With h = 3 that order is 0, 2, 1.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.h; y += step[p]) put(y);
    } else {
      for (int y = 0; y < f.h; ++y) put(y);
    }
  }
  // Closing writes the trailer and frees g; the colour map passed to EGifPutScreenDesc is freed
  // separately.
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes webp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, bool lossless) {
  std::uint8_t* data = nullptr;
  // The RGBA rows are packed at four bytes per pixel.
  const int stride = static_cast<int>(w * 4);
  const std::size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h), stride, &data)
                                 : WebPEncodeRGBA(rgba.data(), static_cast<int>(w), static_cast<int>(h), stride, 90, &data);
  Bytes out(reinterpret_cast<const char*>(data), n);
  WebPFree(data);
  return out;
}

Bytes webp_animated(std::uint32_t w, std::uint32_t h, const std::vector<std::vector<std::uint8_t>>& frames) {
  WebPAnimEncoderOptions opts;
  WebPAnimEncoderOptionsInit(&opts);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(w), static_cast<int>(h), &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int ts = 0;
  for (const auto& f : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // use_argb keeps the imported pixels as ARGB, as lossless encoding needs.
    pic.use_argb = 1;
    pic.width = static_cast<int>(w);
    pic.height = static_cast<int>(h);
    WebPPictureImportRGBA(&pic, f.data(), static_cast<int>(w * 4));
    WebPAnimEncoderAdd(enc, &pic, ts, &config);
    WebPPictureFree(&pic);
    // Timestamps advance by 100 ms, which sets each frame's duration.
    ts += 100;
  }
  // A final null frame sets the end timestamp, which gives the last frame its 100 ms.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  // The assembled file is owned by data until WebPDataClear releases it.
  WebPAnimEncoderAssemble(enc, &data);
  Bytes out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

namespace {
// Little-endian, as BMP stores its numbers.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
}  // namespace

Bytes bmp(std::uint32_t w, std::uint32_t h, int bits, const std::vector<std::uint8_t>& rgba) {
  // Rows are padded to a multiple of 4 bytes: w = 13 at 24 bits gives 39 bytes, rounded up to 40.
  const std::uint32_t stride = (w * bits / 8 + 3) / 4 * 4;
  const std::uint32_t header = bits == 32 ? 108 : 40;  // V4 header carries the masks
  const std::uint32_t offset = 14 + header;
  Bytes b = "BM";
  // The file size is the pixel offset plus stride × h bytes of pixel data.
  put32(b, offset + stride * h);
  put32(b, 0);
  put32(b, offset);
  put32(b, header);
  put32(b, w);
  // A positive height marks the rows as stored bottom-up.
  put32(b, h);
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(bits));
  // Compression 3 (bit fields) announces the masks that follow for 32 bits; 0 means plain RGB.
  put32(b, bits == 32 ? 3 : 0);
  put32(b, stride * h);
  // 2835 pixels per metre, about 72 dpi, horizontally and vertically.
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  if (bits == 32) {
    // The red, green, blue and alpha masks match the BGRA byte order the rows are written in.
    put32(b, 0x00FF0000);
    put32(b, 0x0000FF00);
    put32(b, 0x000000FF);
    put32(b, 0xFF000000);
    put32(b, 0x73524742);  // "sRGB"
    // Zeroed endpoints (36 bytes) and gamma (12 bytes) complete the 108-byte header: 40 + 16 + 4 +
    // 36 + 12.
    b.append(36 + 12, '\0');
  }
  for (std::uint32_t row = 0; row < h; ++row) {
    // Output row 0 is the picture's bottom row.
    const std::uint32_t y = h - 1 - row;
    std::size_t written = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Each RGBA pixel is written as B, G, R and, at 32 bits, A.
      b.push_back(static_cast<char>(p[2]));
      b.push_back(static_cast<char>(p[1]));
      b.push_back(static_cast<char>(p[0]));
      written += 3;
      if (bits == 32) {
        b.push_back(static_cast<char>(p[3]));
        ++written;
      }
    }
    // Pads each row to the stride; at 32 bits nothing is added.
    b.append(stride - written, '\0');
  }
  return b;
}

std::vector<std::uint8_t> pattern_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Each channel is a simple function of x and y wrapped to 8 bits; pixel (1, 2) gives 13, 64,
      // 92 and the alpha.
      p[0] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
      p[1] = static_cast<std::uint8_t>((x * 2 + y * 11 + 40) & 0xFF);
      p[2] = static_cast<std::uint8_t>((x * y + 90) & 0xFF);
      p[3] = alpha;
    }
  return out;
}

std::vector<std::uint8_t> rgba_to(const std::vector<std::uint8_t>& rgba, int channels) {
  std::vector<std::uint8_t> out;
  out.reserve(rgba.size() / 4 * static_cast<std::size_t>(channels));
  // A trailing partial pixel is ignored.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // One channel keeps red only, not a luminance, and two keep red and alpha; {10, 20, 30, 40}
    // becomes {10, 40}. Three or four keep the leading channels.
    if (channels == 1 || channels == 2) {
      out.push_back(rgba[i]);
      if (channels == 2) out.push_back(rgba[i + 3]);
    } else {
      out.insert(out.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + channels);
    }
  }
  return out;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
  // Opens in binary mode, replacing any existing file.
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lomarin::picture::fixtures
