// GIF through giflib, record by record: extensions are skipped (the graphic
// control block before the first image gives its transparent colour), the first
// image is decoded line by line onto the logical screen and the rest of the file
// is never read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <gif_lib.h>

#include "picture/decode.hpp"

namespace lomarin::picture {
namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

extern "C" int gif_read_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<Source*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), src->size - src->at);
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

}  // namespace

// Any giflib failure, a file that ends before its first image, or a record type other than an
// extension or image descriptor gives Malformed.
DecodeResult decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  Source src{bytes.data(), bytes.size(), 0};
  int error = 0;
  // The unique_ptr's GifCloser closes the handle on every return below, so no path needs its own
  // cleanup.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, gif_read_bytes, &error));
  if (!gif) return DecodeResult::error(DecodeFailure::Malformed);

  // A negative screen size is clamped to 0 before the unsigned cast, and that 0 is what
  // admit_raster is given.
  const auto screen_w = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
  const auto screen_h = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
  DecodeFailure failure{};
  if (!admit_raster(screen_w, screen_h, PixelLayout::Rgba, 8, limits, failure)) return DecodeResult::error(failure);

  // Only a graphic control block read before the image descriptor sets this; without one, no index
  // is treated as transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return DecodeResult::error(DecodeFailure::Malformed);
    if (type == TERMINATE_RECORD_TYPE) return DecodeResult::error(DecodeFailure::Malformed);  // no image
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        return DecodeResult::error(DecodeFailure::Malformed);
      }
      // block[0] is the sub-block's length, and a graphic control block needs at least 4 bytes of
      // data after it.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The rest of the extension's sub-blocks are read until block is null, so that the next
      // record type is read at its start.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          return DecodeResult::error(DecodeFailure::Malformed);
        }
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    return DecodeResult::error(DecodeFailure::Malformed);
  }

  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return DecodeResult::error(DecodeFailure::Malformed);
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  const auto frame_w = static_cast<std::uint32_t>(desc.Width);
  const auto frame_h = static_cast<std::uint32_t>(desc.Height);
  // Frame size is checked on its own, because the line buffer below is frame_w long whatever the
  // screen's size.
  if (frame_w > limits.max_width || frame_h > limits.max_height) return DecodeResult::error(DecodeFailure::TooWide);
  // A local colour map takes precedence over the global one; with neither, there are no colours to
  // look up.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors) return DecodeResult::error(DecodeFailure::Malformed);

  auto canvas = Raster::create(screen_w, screen_h, PixelLayout::Rgba, 8);  // transparent black
  // One row of palette indices, reused for every line of the frame.
  std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[frame_w]);
  if (!canvas || !line) return DecodeResult::error(DecodeFailure::OutOfMemory);

  // Frame row fy lands on screen row Top + fy; rows and pixels past the screen's edge are clipped.
  // The 64-bit sums cannot overflow.
  auto put_row = [&](std::uint32_t fy) {
    const std::uint64_t y = static_cast<std::uint64_t>(desc.Top) + fy;
    if (y >= screen_h) return;
    std::uint8_t* out = canvas->row(static_cast<std::uint32_t>(y));
    for (std::uint32_t fx = 0; fx < frame_w; ++fx) {
      const std::uint64_t x = static_cast<std::uint64_t>(desc.Left) + fx;
      if (x >= screen_w) break;
      const int index = line[fx];
      // Indices past the map's ColorCount are skipped like the transparent one and keep the
      // canvas's transparent black.
      if (index == transparent || index >= map->ColorCount) continue;  // stays transparent
      std::uint8_t* o = out + x * 4;
      o[0] = map->Colors[index].Red;
      o[1] = map->Colors[index].Green;
      o[2] = map->Colors[index].Blue;
      o[3] = 255;
    }
  };

  const int width = static_cast<int>(frame_w);
  if (desc.Interlace) {
    // Interlaced rows arrive in four passes. For frame_h = 10 the order is 0, 8, then 4, then 2,
    // 6, then 1, 3, 5, 7, 9.
    static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (std::uint32_t y = kStart[pass]; y < frame_h; y += kStep[pass]) {
        if (DGifGetLine(gif.get(), line.get(), width) == GIF_ERROR) {
          return DecodeResult::error(DecodeFailure::Malformed);
        }
        put_row(y);
      }
    }
  } else {
    for (std::uint32_t y = 0; y < frame_h; ++y) {
      if (DGifGetLine(gif.get(), line.get(), width) == GIF_ERROR) {
        return DecodeResult::error(DecodeFailure::Malformed);
      }
      put_row(y);
    }
  }
  // Only the first image is drawn; later records are never read.
  return DecodeResult::ok(std::move(*canvas));
}

}  // namespace lomarin::picture
