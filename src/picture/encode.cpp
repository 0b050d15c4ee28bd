// libjpeg and libpng report errors by longjmp, so the functions that call them
// hold no object with a destructor; scratch rows are made before.
#include "picture/encode.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <png.h>

namespace lomarin::picture {
namespace {

// libjpeg is handed &pub, and jpeg_encode_fail casts that pointer back to JpegError, so pub must
// stay the first member.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
extern "C" void jpeg_encode_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
extern "C" void jpeg_encode_quiet(j_common_ptr) {}

// jpeg_mem_dest allocates and grows this buffer; encode_jpeg copies it out and releases it with
// std::free.
struct JpegOut {
  unsigned char* data = nullptr;
  unsigned long size = 0;
};

// Every libjpeg call sits below this setjmp, so an error longjmps back here and the function
// returns false.
bool run_jpeg(jpeg_compress_struct* c, JpegError* err, const Raster* raster, int quality, std::uint8_t* scratch,
              JpegOut* out) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_dest(c, &out->data, &out->size);
  c->image_width = raster->width();
  c->image_height = raster->height();
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);  // Annex K tables, (entry × scale + 50) / 100, 1..255
  // Every component gets a 1×1 sampling factor, so chroma is kept at full resolution rather than
  // subsampled.
  for (int i = 0; i < c->num_components; ++i) {
    c->comp_info[i].h_samp_factor = 1;
    c->comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(c, TRUE);
  // Only 8-bit RGB rows are passed as they are. Any other layout or depth is converted row by row
  // into scratch, which is width × 3 bytes.
  const bool direct = raster->layout() == PixelLayout::Rgb && raster->bits() == 8;
  while (c->next_scanline < c->image_height) {
    const std::uint32_t y = c->next_scanline;
    JSAMPROW row;
    if (direct) {
      row = const_cast<JSAMPROW>(raster->row(y));
    } else {
      row_to_rgb8(*raster, y, scratch);
      row = scratch;
    }
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

struct PngSink {
  std::string* out;
  bool failed = false;
};
// Each block libpng emits is appended to the caller's string; nothing is written anywhere else.
extern "C" void png_encode_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), length);
}
extern "C" void png_encode_flush(png_structp) {}
extern "C" void png_encode_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_encode_warning(png_structp, png_const_charp) {}

// Output is always 8-bit RGBA and not interlaced. Any error longjmps back to the setjmp here and
// makes the function return false.
bool run_png(png_structp png, png_infop info, const Raster* raster, std::uint8_t* scratch) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, raster->width(), raster->height(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // 8-bit RGBA rows are written as they are; other rasters go through row_to_rgba8 into a scratch
  // row of width × 4 bytes.
  const bool direct = raster->layout() == PixelLayout::Rgba && raster->bits() == 8;
  for (std::uint32_t y = 0; y < raster->height(); ++y) {
    if (direct) {
      png_write_row(png, raster->row(y));
    } else {
      row_to_rgba8(*raster, y, scratch);
      png_write_row(png, scratch);
    }
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

// An empty raster, a failed allocation or any libjpeg error returns nullopt. Scratch is allocated
// here, outside run_jpeg's setjmp.
std::optional<std::string> encode_jpeg(const Raster& raster, int quality) {
  if (raster.empty()) return std::nullopt;
  std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[std::size_t{raster.width()} * 3]);
  if (!scratch) return std::nullopt;
  auto c = std::make_unique<jpeg_compress_struct>();
  JpegError err{};
  c->err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_encode_fail;
  err.pub.output_message = jpeg_encode_quiet;
  jpeg_create_compress(c.get());
  JpegOut out;
  const bool ok = run_jpeg(c.get(), &err, &raster, quality, scratch.get(), &out);
  // The compressor is destroyed whether or not run_jpeg succeeded. The output buffer is freed
  // after its bytes are copied, even when they are discarded.
  jpeg_destroy_compress(c.get());
  std::optional<std::string> bytes;
  if (ok && out.data) bytes.emplace(reinterpret_cast<const char*>(out.data), out.size);
  std::free(out.data);
  return bytes;
}

// An empty raster, a failed allocation or any libpng error returns nullopt. The string only grows
// inside run_png and is returned only after it completes.
std::optional<std::string> encode_png_rgba(const Raster& raster) {
  if (raster.empty()) return std::nullopt;
  std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[std::size_t{raster.width()} * 4]);
  if (!scratch) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_encode_error, png_encode_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::string bytes;
  PngSink sink{&bytes};
  bool ok = false;
  if (info) {
    png_set_write_fn(png, &sink, png_encode_write, png_encode_flush);
    ok = run_png(png, info, &raster, scratch.get());
  }
  // Passing null for info when creating it failed means only the write struct is destroyed.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace lomarin::picture
