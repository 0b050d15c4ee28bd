#include "picture/png_xmp.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "picture/png_limits.hpp"
#include "picture/raw_profile.hpp"

namespace lomarin::picture {

namespace {

constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kRawXmpKeyword = "Raw profile type xmp";
constexpr std::string_view kXmpMarker = "<x:xmpmeta";
constexpr std::size_t kPlainPiece = std::size_t(64) << 10;

// Whether the marker shows in bytes handed on piece by piece. The marker may
// straddle two pieces: the last bytes of one are searched again with the next.
class MarkerSearch {
 public:
  // False once the marker has shown.
  bool look(std::string_view piece) {
    window_.append(piece);
    found_ = window_.find(kXmpMarker) != std::string::npos;
    window_.erase(0, window_.size() - std::min(window_.size(), kXmpMarker.size() - 1));
    return !found_;
  }
  bool found() const { return found_; }

 private:
  std::string window_;
  bool found_ = false;
};

// The same over the bytes of a hex profile whose text is handed on piece by
// piece: only the last bytes read are kept.
class ProfileMarkerSearch {
 public:
  // False once nothing more is needed: the marker has shown, or the profile is
  // whole or bad.
  bool look(std::string_view text_piece) {
    const bool more = reader_.feed(text_piece);
    found_ = reader_.bytes().find(kXmpMarker) != std::string_view::npos;
    reader_.forget_all_but(kXmpMarker.size() - 1);
    return more && !found_;
  }
  bool found() const { return found_; }

 private:
  RawProfileReader reader_{kPngChunkLimit / 2};  // a text within the cap holds no more
  bool found_ = false;
};

// Hands the first `kPngChunkLimit` bytes of a text that is not compressed on in
// pieces, as an inflated one comes, until `take` asks for no more.
void plain_text(std::string_view text, const std::function<bool(std::string_view)>& take) {
  text = text.substr(0, kPngChunkLimit);
  for (std::size_t at = 0; at < text.size(); at += kPlainPiece)
    if (!take(text.substr(at, kPlainPiece))) return;
}

}  // namespace

bool png_encoded_xmp(std::string_view file, PngInflateCount* inflated) {
  PngInflateCount own;
  PngInflateCount& count = inflated ? *inflated : own;
  const PngInflateCount start = count;
  bool found = false;
  walk_png_chunks(file, [&](const PngChunk& chunk) {
    const auto text = png_text(chunk);
    if (!text) return true;
    const bool packet = chunk.type == "iTXt" && text->compressed && text->keyword == kXmpKeyword;
    const bool profile = text->keyword == kRawXmpKeyword;
    if (!packet && !profile) return true;
    MarkerSearch packet_search;
    ProfileMarkerSearch profile_search;
    const std::function<bool(std::string_view)> look = [&](std::string_view piece) {
      return packet ? packet_search.look(piece) : profile_search.look(piece);
    };
    if (text->compressed) {
      const std::size_t used = count.bytes - start.bytes;
      if (count.chunks - start.chunks >= kPngInflateChunks || used >= kPngInflateLimit) return false;
      inflate_text(text->text, std::min(kPngChunkLimit, kPngInflateLimit - used), count, look);
    } else {
      plain_text(text->text, look);
    }
    found = packet_search.found() || profile_search.found();
    return !found;
  });
  return found;
}

}  // namespace lomarin::picture
