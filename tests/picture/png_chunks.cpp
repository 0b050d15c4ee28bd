/*
 * Builds PNG bytes by hand for the tests. png_chunk frames any data as a big-endian length, the
 * type, the data and a zlib CRC-32 over type and data. deflated makes a zlib stream at the fastest
 * level, and text_chunk lays out the tEXt, zTXt and iTXt fields on top of both. png_with_chunks
 * splices caller-made chunks around a fixed 1 x 1 image, and raw_profile_text renders bytes in the
 * hex profile layout. None of them checks its input, so tests can pass malformed keywords, lengths
 * or texts through the same helpers.
 */
#include "png_chunks.hpp"

#include <cstdio>
#include <stdexcept>

#include <zlib.h>

namespace lomarin::picture::testing {

namespace {

std::string be32(std::uint32_t v) {
  std::string s;
  // Most significant byte first, as PNG stores lengths and checksums: 13 gives the bytes 00 00 00
  // 0D.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return s;
}

}  // namespace

std::string png_chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  // The checksum covers the type and the data but not the length, so only the body is hashed.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

std::string deflated(std::string_view bytes) {
  // compressBound sizes the buffer for the worst case, so compress2 has room; length goes in as
  // that room and comes back as the bytes written, which the resize keeps.
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(length);
  return out;
}

std::string png_with_chunks(std::string_view before, std::string_view after) {
  const char ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};  // 1 x 1, 8-bit grey
  std::string png("\x89PNG\r\n\x1A\n", 8);
  png += png_chunk("IHDR", std::string_view(ihdr, 13));
  // `before` and `after` are pasted without framing, so each must already be whole chunks; an
  // empty view adds nothing.
  png += before;
  png += png_chunk("IDAT", deflated(std::string_view("\0\x80", 2)));  // filter byte, one grey pixel
  png += after;
  png += png_chunk("IEND", "");
  return png;
}

const char* text_form_name(TextForm form) {
  switch (form) {
    case TextForm::Plain: return "tEXt";
    case TextForm::Compressed: return "zTXt";
    case TextForm::International: return "iTXt";
    case TextForm::InternationalCompressed: return "compressed iTXt";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

std::string text_chunk(TextForm form, std::string_view keyword, std::string_view text) {
  std::string data = std::string(keyword) + '\0';
  switch (form) {
    case TextForm::Plain:
      return png_chunk("tEXt", data + std::string(text));
    case TextForm::Compressed:
      // zTXt puts a compression-method byte of zero between the keyword's null and the stream.
      return png_chunk("zTXt", data + '\0' + deflated(text));
    case TextForm::International:  // not compressed, no language, no translated keyword
      return png_chunk("iTXt", data + std::string(4, '\0') + std::string(text));
    case TextForm::InternationalCompressed:
      // Compression flag 1, then method 0 and the two empty null-terminated fields, then the zlib
      // stream.
      return png_chunk("iTXt", data + '\1' + std::string(3, '\0') + deflated(text));
  }
  return {};
}

std::string raw_profile_text(std::string_view name, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  char length[16];
  // Right-aligned in eight columns: 2809 gives four spaces, then 2809.
  std::snprintf(length, sizeof length, "%8zu", bytes.size());
  std::string out = "\n" + std::string(name) + "\n" + length + "\n";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    // A newline after every 36th byte, which is 72 digits, and after the last one; empty `bytes`
    // gets no hex line, so the text ends after the length line.
    if (i % 36 == 35 || i + 1 == bytes.size()) out += '\n';
  }
  return out;
}

}  // namespace lomarin::picture::testing
