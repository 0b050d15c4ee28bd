#include "picture/exif_block.hpp"

#include <cstdint>
#include <utility>

#include "picture/png_limits.hpp"
#include "picture/raw_profile.hpp"

namespace lomarin::picture {

namespace {

constexpr std::string_view kExifHeader("Exif\0\0", 6);

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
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

// "II*\0" or "MM\0*": the byte order and the number 42 that open a TIFF structure.
bool is_tiff_header(std::string_view b) {
  return b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4));
}

bool raw_exif_keyword(std::string_view keyword) {
  return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

// The profile a raw-profile text chunk holds. Its text, inflated or not, is read
// only when it is at most `kPngChunkLimit` bytes long.
std::optional<std::string> raw_profile(const PngText& chunk, PngInflateCount& count) {
  if (!chunk.compressed) {
    if (chunk.text.size() > kPngChunkLimit) return std::nullopt;
    return read_raw_profile(chunk.text, kPngChunkLimit / 2);
  }
  RawProfileReader reader(kPngChunkLimit / 2);
  // Inflated to its end (or past the limit) even once the profile is whole, so
  // that a text too long is refused however early its profile ends.
  const Inflated end = inflate_text(chunk.text, kPngChunkLimit, count, [&](std::string_view piece) {
    reader.feed(piece);
    return true;
  });
  if (end != Inflated::Whole) return std::nullopt;
  return reader.take();
}

// The TIFF block an eXIf chunk holds: its data, after the "Exif\0\0" that some
// writers put before it as in a JPEG segment. None when what is left does not
// start as a TIFF structure does.
std::optional<std::string_view> exif_chunk_block(std::string_view data) {
  if (data.starts_with(kExifHeader)) data.remove_prefix(kExifHeader.size());
  if (!is_tiff_header(data)) return std::nullopt;
  return data;
}

// The block of the eXIf chunk wherever it is before IEND; when there is none, or
// it holds no TIFF block, the first raw-profile text chunk (the only one read).
std::optional<ExifBlock> from_png(std::string_view f, PngInflateCount& count) {
  bool exif_seen = false;
  std::optional<std::string_view> exif;
  std::optional<PngText> profile;
  walk_png_chunks(f, [&](const PngChunk& chunk) {
    if (chunk.type == "eXIf" && !exif_seen) {
      exif_seen = true;
      exif = exif_chunk_block(chunk.data);
      return !exif && !profile;
    }
    if (!profile) {
      if (auto text = png_text(chunk); text && raw_exif_keyword(text->keyword)) {
        profile = text;
        return !exif_seen;
      }
    }
    return true;
  });
  if (exif) return ExifBlock{*exif, std::nullopt};
  if (!profile) return std::nullopt;
  auto bytes = raw_profile(*profile, count);
  if (!bytes) return std::nullopt;
  if (std::string_view(*bytes).starts_with(kExifHeader)) bytes->erase(0, kExifHeader.size());
  return ExifBlock{{}, std::move(bytes)};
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

std::optional<ExifBlock> find_exif_block(std::string_view f, PngInflateCount* inflated) {
  const auto in_file = [](std::optional<std::string_view> block) -> std::optional<ExifBlock> {
    if (!block) return std::nullopt;
    return ExifBlock{*block, std::nullopt};
  };
  if (f.size() >= 3 && f.substr(0, 3) == "\xFF\xD8\xFF") return in_file(from_jpeg(f));
  if (f.starts_with(kPngSignature)) {
    PngInflateCount own;
    return from_png(f, inflated ? *inflated : own);
  }
  if (f.size() >= 12 && f.substr(0, 4) == "RIFF" && f.substr(8, 4) == "WEBP") return in_file(from_webp(f));
  if (f.size() >= 8 && is_tiff_header(f)) return ExifBlock{f, std::nullopt};
  return std::nullopt;
}

}  // namespace lomarin::picture
