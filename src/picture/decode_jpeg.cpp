// JPEG through libjpeg-turbo's libjpeg interface: the header is read first, the
// limits are checked, the raster is allocated by us and the decoder's own memory
// is capped at what the budget leaves. A picture stored turned is turned as its
// rows arrive (`turn.hpp`). libjpeg reports errors by longjmp, so the
// functions that call it hold no object with a destructor.
#include <algorithm>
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

// Where decoded rows go: straight into the raster when the picture is seen as
// stored; otherwise into `band` (up to kTurnBandRows rows), which is placed where
// `turn` shows it each time it is full, and once more at the end.
struct Target {
  Raster* out;
  Orientation turn;
  std::uint8_t* band;
  std::uint8_t* cmyk_row;  // scratch for four-channel files
};

// Stage two: the pixels into `target`.
bool read_pixels(jpeg_decompress_struct* cinfo, JpegError* err, Header* header, Target* target) {
  if (setjmp(err->jump)) return false;
  cinfo->out_color_space = header->out_space;
  jpeg_start_decompress(cinfo);
  Raster* out = target->out;
  const unsigned expect = header->out_space == JCS_CMYK ? 4u : out->channels();
  if (cinfo->output_width != header->width || cinfo->output_height != header->height ||
      static_cast<unsigned>(cinfo->output_components) != expect) {
    return false;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(header->width) * out->pixel_bytes();
  const std::uint32_t band_rows = target->band ? kTurnBandRows : 1;
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::uint32_t first = cinfo->output_scanline;
    const std::uint32_t count = std::min(band_rows, header->height - first);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* o = target->band ? target->band + i * row_bytes : out->row(first + i);
      JSAMPROW row = header->out_space == JCS_CMYK ? target->cmyk_row : o;
      if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
      if (header->out_space == JCS_CMYK) {
        // Four-channel JPEGs are written inverted (the Adobe convention libjpeg reads).
        const std::uint8_t* c = target->cmyk_row;
        for (std::uint32_t x = 0; x < header->width; ++x) {
          const unsigned k = c[x * 4 + 3];
          o[x * 3 + 0] = static_cast<std::uint8_t>((c[x * 4 + 0] * k + 127) / 255);
          o[x * 3 + 1] = static_cast<std::uint8_t>((c[x * 4 + 1] * k + 127) / 255);
          o[x * 3 + 2] = static_cast<std::uint8_t>((c[x * 4 + 2] * k + 127) / 255);
        }
      }
    }
    if (target->band) place_stored_rows(*out, target->turn, header->width, header->height, first, count, target->band);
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

DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Orientation turn) {
  auto d = std::make_unique<Decompressor>();
  Header header;
  if (!read_header(&d->cinfo, &d->err, bytes, &header)) return DecodeResult::error(DecodeFailure::Malformed);

  const PixelLayout layout = header.out_space == JCS_GRAYSCALE ? PixelLayout::Gray : PixelLayout::Rgb;
  const auto [seen_w, seen_h] = seen_size(header.width, header.height, turn);
  DecodeFailure failure{};
  auto rest = admit_raster(seen_w, seen_h, layout, 8, limits, failure);
  if (!rest) return DecodeResult::error(failure);
  // The band of rows waiting to be turned is our own work, taken from what is left.
  const std::size_t band_bytes = turn == Orientation::Upright
                                     ? 0
                                     : std::size_t{kTurnBandRows} * header.width * channel_count(layout);
  if (band_bytes > *rest) return DecodeResult::error(DecodeFailure::OverBudget);
  d->cinfo.mem->max_memory_to_use = static_cast<long>(*rest - band_bytes);

  auto raster = Raster::create(seen_w, seen_h, layout, 8);
  if (!raster) return DecodeResult::error(DecodeFailure::OutOfMemory);
  std::unique_ptr<std::uint8_t[]> band, cmyk_row;
  if (band_bytes) {
    band.reset(new (std::nothrow) std::uint8_t[band_bytes]);
    if (!band) return DecodeResult::error(DecodeFailure::OutOfMemory);
  }
  if (header.out_space == JCS_CMYK) {
    cmyk_row.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(header.width) * 4]);
    if (!cmyk_row) return DecodeResult::error(DecodeFailure::OutOfMemory);
  }
  Target target{&*raster, turn, band.get(), cmyk_row.get()};
  if (!read_pixels(&d->cinfo, &d->err, &header, &target)) return DecodeResult::error(DecodeFailure::Malformed);
  return DecodeResult::ok(std::move(*raster));
}

}  // namespace lomarin::picture
