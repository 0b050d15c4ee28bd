#include "picture/exif_block.hpp"

#include <cstdint>

namespace lomarin::picture {

namespace {

constexpr std::string_view kExifHeader("Exif\0\0", 6);

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::optional<std::string_view> from_jpeg(std::string_view f) {
  std::size_t at = 2;
  while (at + 4 <= f.size()) {
    if (static_cast<unsigned char>(f[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(f[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of picture, start of scan
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    const std::size_t length = be16(f, at + 2);
    if (length < 2 || at + 2 + length > f.size()) return std::nullopt;
    const std::string_view body = f.substr(at + 4, length - 2);
    if (marker == 0xE1 && body.substr(0, kExifHeader.size()) == kExifHeader) return body.substr(kExifHeader.size());
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::string_view> from_png(std::string_view f) {
  std::size_t at = 8;
  while (at + 12 <= f.size()) {
    const std::size_t length = be32(f, at);
    const std::string_view type = f.substr(at + 4, 4);
    if (length > f.size() - at - 12) return std::nullopt;
    if (type == "eXIf") return f.substr(at + 8, length);
    if (type == "IEND") return std::nullopt;
    at += 12 + length;
  }
  return std::nullopt;
}

std::optional<std::string_view> from_webp(std::string_view f) {
  std::size_t at = 12;
  while (at + 8 <= f.size()) {
    const std::string_view type = f.substr(at, 4);
    const std::size_t length = le32(f, at + 4);
    if (length > f.size() - at - 8) return std::nullopt;
    if (type == "EXIF") {
      std::string_view body = f.substr(at + 8, length);
      if (body.substr(0, kExifHeader.size()) == kExifHeader) body.remove_prefix(kExifHeader.size());
      return body;
    }
    at += 8 + length + (length & 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> find_exif_block(std::string_view f) {
  if (f.size() >= 3 && f.substr(0, 3) == "\xFF\xD8\xFF") return from_jpeg(f);
  if (f.size() >= 8 && f.substr(0, 8) == "\x89PNG\r\n\x1A\n") return from_png(f);
  if (f.size() >= 12 && f.substr(0, 4) == "RIFF" && f.substr(8, 4) == "WEBP") return from_webp(f);
  if (f.size() >= 8 && (f.substr(0, 4) == std::string_view("II*\0", 4) || f.substr(0, 4) == std::string_view("MM\0*", 4)))
    return f;
  return std::nullopt;
}

}  // namespace lomarin::picture
