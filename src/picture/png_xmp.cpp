#include "picture/png_xmp.hpp"

#include <algorithm>
#include <string>

#include "picture/png_limits.hpp"

namespace lomarin::picture {

namespace {

constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kXmpMarker = "<x:xmpmeta";

}  // namespace

bool png_compressed_xmp(std::string_view file, PngInflateCount* inflated) {
  PngInflateCount own;
  PngInflateCount& count = inflated ? *inflated : own;
  const PngInflateCount start = count;
  bool found = false;
  walk_png_chunks(file, [&](const PngChunk& chunk) {
    const auto text = png_text(chunk);
    if (!text || !text->compressed || chunk.type != "iTXt" || text->keyword != kXmpKeyword) return true;
    const std::size_t used = count.bytes - start.bytes;
    if (count.chunks - start.chunks >= kPngInflateChunks || used >= kPngInflateLimit) return false;
    // The marker may straddle two pieces: the last bytes of one are searched again
    // with the next.
    std::string window;
    inflate_text(text->text, std::min(kPngChunkLimit, kPngInflateLimit - used), count, [&](std::string_view piece) {
      window.append(piece);
      found = window.find(kXmpMarker) != std::string::npos;
      window.erase(0, window.size() - std::min(window.size(), kXmpMarker.size() - 1));
      return !found;
    });
    return !found;
  });
  return found;
}

}  // namespace lomarin::picture
