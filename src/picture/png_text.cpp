#include "picture/png_text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include <zlib.h>

namespace lomarin::picture {

namespace {

constexpr std::size_t kPiece = std::size_t(64) << 10;

std::size_t be32(std::string_view b, std::size_t at) {
  std::size_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Splits `rest` at its first NUL: the part before it, and `rest` moved past it.
std::optional<std::string_view> take_field(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return field;
}

// A zlib stream being inflated, ended with its scope.
struct Inflater {
  z_stream z{};
  bool ready = inflateInit(&z) == Z_OK;
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

void walk_png_chunks(std::string_view f, const std::function<bool(const PngChunk&)>& visit) {
  if (f.substr(0, kPngSignature.size()) != kPngSignature) return;
  std::size_t at = kPngSignature.size();
  while (at + 12 <= f.size()) {
    const std::size_t length = be32(f, at);
    if (length > f.size() - at - 12) return;
    const PngChunk chunk{f.substr(at + 4, 4), f.substr(at + 8, length)};
    if (chunk.type == "IEND" || !visit(chunk)) return;
    at += 12 + length;
  }
}

std::optional<PngText> png_text(const PngChunk& chunk) {
  if (chunk.type != "tEXt" && chunk.type != "zTXt" && chunk.type != "iTXt") return std::nullopt;
  std::string_view rest = chunk.data;
  const auto keyword = take_field(rest);
  if (!keyword) return std::nullopt;
  if (chunk.type == "tEXt") return PngText{*keyword, false, rest};
  if (chunk.type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return std::nullopt;  // zlib's method is the only one
    return PngText{*keyword, true, rest.substr(1)};
  }
  if (chunk.type == "iTXt") {
    if (rest.size() < 2 || static_cast<unsigned char>(rest[0]) > 1 || (rest[0] == 1 && rest[1] != 0)) return std::nullopt;
    const bool compressed = rest[0] == 1;
    rest.remove_prefix(2);
    if (!take_field(rest) || !take_field(rest)) return std::nullopt;  // language, translated keyword
    return PngText{*keyword, compressed, rest};
  }
  return std::nullopt;  // not reached
}

Inflated inflate_text(std::string_view compressed, std::size_t limit, PngInflateCount& count,
                      const std::function<bool(std::string_view)>& take) {
  Inflater inflater;
  if (!inflater.ready) return Inflated::Broken;
  z_stream* z = &inflater.z;
  ++count.chunks;
  // zlib counts its input in 32 bits; a PNG chunk is never longer than that.
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z->avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), std::numeric_limits<uInt>::max()));
  const auto piece = std::make_unique<unsigned char[]>(kPiece);
  std::size_t handed = 0;
  for (;;) {
    // One byte past the limit is asked for, to tell a stream of exactly `limit`
    // bytes from a longer one; it is never handed on.
    const std::size_t left = limit - handed;
    const std::size_t room = left < kPiece ? left + 1 : kPiece;
    z->next_out = piece.get();
    z->avail_out = static_cast<uInt>(room);
    const int ret = inflate(z, Z_NO_FLUSH);
    const std::size_t out = room - z->avail_out;
    const std::size_t given = std::min(out, limit - handed);
    handed += given;
    count.bytes += given;
    if (given && !take(std::string_view(reinterpret_cast<const char*>(piece.get()), given))) return Inflated::Stopped;
    if (out > given) return Inflated::TooLong;
    if (ret == Z_STREAM_END) return Inflated::Whole;
    if (ret != Z_OK) return Inflated::Broken;  // bad data, a dictionary asked for, or the input cut short
  }
}

}  // namespace lomarin::picture
