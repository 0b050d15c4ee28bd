// PNG through libpng: its user limits (dimensions, chunk memory, cached ancillary
// chunks, the chunks it never reads) are set before the header is read, the raster is allocated by us once
// the header has passed our limits. libpng reports errors by longjmp, so the
// functions that call it hold no object with a destructor.
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

#include <png.h>

#include "picture/decode.hpp"
#include "picture/png_limits.hpp"

namespace lomarin::picture {
namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

extern "C" void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (length > src->size - src->at) png_error(png, "read past end");
  std::memcpy(out, src->data + src->at, length);
  src->at += length;
}

extern "C" void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_quiet_warning(png_structp, png_const_charp) {}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  unsigned bits = 8;
};

bool read_header(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // native little-endian uint16_t
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  switch (png_get_channels(png, info)) {
    case 1: header->layout = PixelLayout::Gray; break;
    case 2: header->layout = PixelLayout::GrayAlpha; break;
    case 3: header->layout = PixelLayout::Rgb; break;
    case 4: header->layout = PixelLayout::Rgba; break;
    default: return false;
  }
  return true;
}

bool read_pixels(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

DecodeResult decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  Reader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (!r.png) return DecodeResult::error(DecodeFailure::OutOfMemory);
  r.info = png_create_info_struct(r.png);
  if (!r.info) return DecodeResult::error(DecodeFailure::OutOfMemory);

  png_set_user_limits(r.png, limits.max_width, limits.max_height);
  // Every ancillary chunk but tRNS is skipped unread: the pixels do not need them,
  // and the metadata scan reads the file's own bytes. libpng would otherwise inflate
  // each text and colour profile up to the chunk cap below, with no bound on their
  // sum.
  png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Bound what is left: any one chunk's memory, and how many ancillary chunks are kept.
  png_set_chunk_malloc_max(r.png, kPngChunkLimit);
  png_set_chunk_cache_max(r.png, 256);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Mutated inputs would almost never pass the chunk checksums; let the fuzzer
  // reach the code behind them.
  png_set_crc_action(r.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
  Source src{bytes.data(), bytes.size(), 0};
  png_set_read_fn(r.png, &src, png_read_bytes);

  Header header;
  if (!read_header(r.png, r.info, &header)) {
    // libpng refuses a size over the user limits before we see it; name it.
    if (bytes.size() >= 24) {
      const std::uint32_t w = (bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
      const std::uint32_t h = (bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23];
      if (w > limits.max_width || h > limits.max_height) return DecodeResult::error(DecodeFailure::TooWide);
    }
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  DecodeFailure failure{};
  if (!admit_raster(header.width, header.height, header.layout, header.bits, limits, failure)) {
    return DecodeResult::error(failure);
  }
  auto raster = Raster::create(header.width, header.height, header.layout, header.bits);
  if (!raster) return DecodeResult::error(DecodeFailure::OutOfMemory);
  if (png_get_rowbytes(r.png, r.info) != raster->row_bytes()) return DecodeResult::error(DecodeFailure::Malformed);
  std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[header.height]);
  if (!rows) return DecodeResult::error(DecodeFailure::OutOfMemory);
  for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = raster->row(y);
  if (!read_pixels(r.png, r.info, rows.get())) return DecodeResult::error(DecodeFailure::Malformed);
  return DecodeResult::ok(std::move(*raster));
}

}  // namespace lomarin::picture
