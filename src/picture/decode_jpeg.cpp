// JPEG through libjpeg-turbo's libjpeg interface: the header is read first, the
// limits are checked, the raster is allocated by us and the decoder's own memory
// is capped at what the budget leaves. libjpeg reports errors by longjmp, so the
// functions that call it hold no object with a destructor.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "picture/decode.hpp"

namespace lomarin::picture {
namespace {

// More scans than any real progressive picture has; hostile files with thousands
// of tiny scans would otherwise cost time quadratic in their size.
constexpr int kMaxScans = 500;

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

extern "C" void jpeg_quiet(j_common_ptr) {}

// Warnings are ignored (cameras write slightly damaged files), but a file that
// simply ends early is refused rather than padded with grey.
extern "C" void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(cinfo);
}

extern "C" void jpeg_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    jpeg_fail(cinfo);
  }
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  J_COLOR_SPACE out_space = JCS_RGB;
};

// Stage one: the header only. Returns false on any error.
bool read_header(jpeg_decompress_struct* cinfo, JpegError* err, std::span<const std::uint8_t> bytes,
                 Header* header) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return false;
  header->width = cinfo->image_width;
  header->height = cinfo->image_height;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: header->out_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: header->out_space = JCS_CMYK; break;
    default: header->out_space = JCS_RGB; break;
  }
  return true;
}

// Stage two: the pixels into `out`; `cmyk_row` is scratch for four-channel files.
bool read_pixels(jpeg_decompress_struct* cinfo, JpegError* err, Header* header, Raster* out,
                 std::uint8_t* cmyk_row) {
  if (setjmp(err->jump)) return false;
  cinfo->out_color_space = header->out_space;
  jpeg_start_decompress(cinfo);
  const unsigned expect = header->out_space == JCS_CMYK ? 4u : out->channels();
  if (cinfo->output_width != header->width || cinfo->output_height != header->height ||
      static_cast<unsigned>(cinfo->output_components) != expect) {
    return false;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::uint32_t y = cinfo->output_scanline;
    JSAMPROW row = header->out_space == JCS_CMYK ? cmyk_row : out->row(y);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
    if (header->out_space == JCS_CMYK) {
      // Four-channel JPEGs are written inverted (the Adobe convention libjpeg reads).
      std::uint8_t* o = out->row(y);
      for (std::uint32_t x = 0; x < header->width; ++x) {
        const unsigned k = cmyk_row[x * 4 + 3];
        o[x * 3 + 0] = static_cast<std::uint8_t>((cmyk_row[x * 4 + 0] * k + 127) / 255);
        o[x * 3 + 1] = static_cast<std::uint8_t>((cmyk_row[x * 4 + 1] * k + 127) / 255);
        o[x * 3 + 2] = static_cast<std::uint8_t>((cmyk_row[x * 4 + 2] * k + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  jpeg_progress_mgr progress{};
  Decompressor() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.output_message = jpeg_quiet;
    err.pub.emit_message = jpeg_warning;
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpeg_progress;
    cinfo.progress = &progress;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

}  // namespace

DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto d = std::make_unique<Decompressor>();
  Header header;
  if (!read_header(&d->cinfo, &d->err, bytes, &header)) return DecodeResult::error(DecodeFailure::Malformed);

  const PixelLayout layout = header.out_space == JCS_GRAYSCALE ? PixelLayout::Gray : PixelLayout::Rgb;
  DecodeFailure failure{};
  auto rest = admit_raster(header.width, header.height, layout, 8, limits, failure);
  if (!rest) return DecodeResult::error(failure);
  d->cinfo.mem->max_memory_to_use = static_cast<long>(*rest);

  auto raster = Raster::create(header.width, header.height, layout, 8);
  if (!raster) return DecodeResult::error(DecodeFailure::OutOfMemory);
  std::unique_ptr<std::uint8_t[]> cmyk_row;
  if (header.out_space == JCS_CMYK) {
    cmyk_row.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(header.width) * 4]);
    if (!cmyk_row) return DecodeResult::error(DecodeFailure::OutOfMemory);
  }
  if (!read_pixels(&d->cinfo, &d->err, &header, &*raster, cmyk_row.get())) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  return DecodeResult::ok(std::move(*raster));
}

}  // namespace lomarin::picture
