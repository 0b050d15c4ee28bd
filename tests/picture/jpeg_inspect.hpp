// Reads the structure of encoded files for the tests: JPEG segments before the
// scan, PNG chunk types, and the bytes of a base64 data URL's text.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lomarin::picture::inspect {

// The bytes of standard base64 text with padding (a data URL's part after the comma).
inline std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);  // EVP_DecodeBlock counts the padding's zero bytes
  return out;
}

struct Segment {
  std::uint8_t marker;
  std::string body;  // without the length
};

// Every segment from SOI up to and including SOS.
inline std::vector<Segment> jpeg_segments(const std::string& f) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= f.size() && static_cast<std::uint8_t>(f[i]) == 0xFF) {
    const auto marker = static_cast<std::uint8_t>(f[i + 1]);
    const std::size_t len = (static_cast<std::uint8_t>(f[i + 2]) << 8) | static_cast<std::uint8_t>(f[i + 3]);
    out.push_back({marker, f.substr(i + 4, len - 2)});
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

inline std::vector<std::string> png_chunks(const std::string& f) {
  std::vector<std::string> out;
  std::size_t i = 8;
  while (i + 8 <= f.size()) {
    const std::size_t len = (static_cast<std::uint8_t>(f[i]) << 24) | (static_cast<std::uint8_t>(f[i + 1]) << 16) |
                            (static_cast<std::uint8_t>(f[i + 2]) << 8) | static_cast<std::uint8_t>(f[i + 3]);
    out.push_back(f.substr(i + 4, 4));
    i += 12 + len;
  }
  return out;
}

// The JPEG standard's example tables (Annex K), in natural order, and the zigzag
// order the file stores them in.
inline constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
inline constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The tables a quality of 50 or more gives, as the file stores them (zigzag order).
inline std::vector<int> scaled_table(const int* natural, int quality) {
  const int scale = 200 - 2 * quality;
  std::vector<int> out(64);
  for (int i = 0; i < 64; ++i) {
    int v = (natural[kZigzag[i]] * scale + 50) / 100;
    out[i] = v < 1 ? 1 : v > 255 ? 255 : v;
  }
  return out;
}

// Checks that a JPEG carries only a JFIF header, two 8-bit tables of `quality`, a
// baseline frame of three components at full resolution, Huffman tables and the scan.
inline std::string jpeg_structure_problem(const std::string& f, int quality) {
  std::vector<std::vector<int>> tables;
  bool sof = false;
  for (const auto& s : jpeg_segments(f)) {
    if (s.marker == 0xE0) {
      if (s.body.compare(0, 5, std::string("JFIF\0", 5)) != 0) return "APP0 that is not JFIF";
    } else if (s.marker >= 0xE1 && s.marker <= 0xEF) {
      return "application segment APP" + std::to_string(s.marker - 0xE0);
    } else if (s.marker == 0xFE) {
      return "comment segment";
    } else if (s.marker == 0xDB) {
      for (std::size_t i = 0; i + 65 <= s.body.size(); i += 65) {
        if ((s.body[i] >> 4) != 0) return "16-bit quantisation table";
        std::vector<int> t;
        for (int k = 0; k < 64; ++k) t.push_back(static_cast<std::uint8_t>(s.body[i + 1 + k]));
        tables.push_back(t);
      }
    } else if (s.marker == 0xC0) {
      sof = true;
      if (s.body.size() != 15 || s.body[5] != 3) return "frame is not three components";
      for (int c = 0; c < 3; ++c)
        if (static_cast<std::uint8_t>(s.body[6 + c * 3 + 1]) != 0x11) return "subsampled component";
    } else if (s.marker != 0xC4 && s.marker != 0xDA && s.marker != 0xDD) {
      return "unexpected marker " + std::to_string(s.marker);
    }
  }
  if (!sof) return "no baseline frame";
  if (tables.size() != 2) return "not two quantisation tables";
  if (tables[0] != scaled_table(kLuminance, quality)) return "luminance table";
  if (tables[1] != scaled_table(kChrominance, quality)) return "chrominance table";
  return "";
}

}  // namespace lomarin::picture::inspect
