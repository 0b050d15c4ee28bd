// Builds small EXIF blocks (TIFF structures) by hand, and wraps them in the
// containers the reader looks into, so tests can say exactly what a file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lomarin::picture::testing {

enum class Dir { Main, Exif, Gps, Thumbnail };

enum Type : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, SRational = 10 };

struct TiffField {
  Dir dir;
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::string bytes;  // the value in the block's byte order
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false) : big_(big_endian) {}

  TiffBuilder& ascii(Dir dir, std::uint16_t tag, const std::string& text_with_nuls);
  TiffBuilder& text(Dir dir, std::uint16_t tag, const std::string& text);  // adds the closing NUL
  TiffBuilder& rationals(Dir dir, std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values,
                         std::uint16_t type = Rational);
  TiffBuilder& shorts(Dir dir, std::uint16_t tag, const std::vector<std::uint16_t>& values);
  TiffBuilder& raw(TiffField field);

  std::string build() const;

 private:
  std::string u16(std::uint16_t v) const;
  std::string u32(std::uint32_t v) const;
  bool big_;
  std::vector<TiffField> fields_;
};

std::string jpeg_with_exif(const std::string& tiff);
std::string png_with_exif(const std::string& tiff);
std::string webp_with_exif(const std::string& tiff);

}  // namespace lomarin::picture::testing
