// WebP through libwebp: the container is read with its demuxer, the first frame
// is decoded straight into our raster. An animated file's first frame is placed
// on a transparent canvas of the animation's size.
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "picture/decode.hpp"

namespace lomarin::picture {
namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct IteratorRelease {
  WebPIterator* it;
  ~IteratorRelease() { WebPDemuxReleaseIterator(it); }
};

}  // namespace

DecodeResult decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return DecodeResult::error(DecodeFailure::Malformed);
  const std::uint32_t canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);

  WebPIterator it{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &it)) return DecodeResult::error(DecodeFailure::Malformed);
  IteratorRelease release{&it};
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features) != VP8_STATUS_OK) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  if (features.width <= 0 || features.height <= 0 || it.width != features.width || it.height != features.height ||
      it.x_offset < 0 || it.y_offset < 0) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  const auto frame_w = static_cast<std::uint32_t>(features.width);
  const auto frame_h = static_cast<std::uint32_t>(features.height);
  const bool whole = it.x_offset == 0 && it.y_offset == 0 && frame_w == canvas_w && frame_h == canvas_h;
  // A frame that fills the canvas keeps its own layout; a partial one is drawn on transparency.
  const PixelLayout layout = (features.has_alpha || !whole) ? PixelLayout::Rgba : PixelLayout::Rgb;

  DecodeFailure failure{};
  auto rest = admit_raster(canvas_w, canvas_h, layout, 8, limits, failure);
  if (!rest) return DecodeResult::error(failure);
  if (frame_w > limits.max_width || frame_h > limits.max_height) return DecodeResult::error(DecodeFailure::TooWide);
  if (static_cast<std::uint64_t>(it.x_offset) + frame_w > canvas_w ||
      static_cast<std::uint64_t>(it.y_offset) + frame_h > canvas_h) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  // libwebp sizes its own buffers from the frame: a lossless frame keeps a 32-bit
  // ARGB copy, a lossy frame with alpha an alpha plane. Both must fit what is left.
  const std::uint64_t frame_pixels = static_cast<std::uint64_t>(frame_w) * frame_h;
  const std::uint64_t work = features.format == 2 ? frame_pixels * 4 : (features.has_alpha ? frame_pixels : 0);
  if (work > *rest) return DecodeResult::error(DecodeFailure::OverBudget);
  auto canvas = Raster::create(canvas_w, canvas_h, layout, 8);
  if (!canvas) return DecodeResult::error(DecodeFailure::OutOfMemory);

  // Decode straight into the canvas: the frame's rectangle, with the canvas's stride.
  std::uint8_t* origin = canvas->row(static_cast<std::uint32_t>(it.y_offset)) +
                         static_cast<std::size_t>(it.x_offset) * canvas->pixel_bytes();
  const std::size_t stride = canvas->row_bytes();
  const std::size_t span = stride * (frame_h - 1) + static_cast<std::size_t>(frame_w) * canvas->pixel_bytes();
  const std::uint8_t* ok =
      layout == PixelLayout::Rgba
          ? WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, origin, span, static_cast<int>(stride))
          : WebPDecodeRGBInto(it.fragment.bytes, it.fragment.size, origin, span, static_cast<int>(stride));
  if (!ok) return DecodeResult::error(DecodeFailure::Malformed);
  return DecodeResult::ok(std::move(*canvas));
}

}  // namespace lomarin::picture
