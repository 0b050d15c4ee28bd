#include "exif_builder.hpp"

#include <algorithm>
#include <map>

namespace lomarin::picture::testing {

std::string TiffBuilder::u16(std::uint16_t v) const {
  std::string s(2, '\0');
  s[big_ ? 0 : 1] = static_cast<char>(v >> 8);
  s[big_ ? 1 : 0] = static_cast<char>(v & 0xFF);
  return s;
}

std::string TiffBuilder::u32(std::uint32_t v) const {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[big_ ? 3 - i : i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TiffBuilder& TiffBuilder::ascii(Dir dir, std::uint16_t tag, const std::string& bytes) {
  return raw({dir, tag, Ascii, static_cast<std::uint32_t>(bytes.size()), bytes});
}

TiffBuilder& TiffBuilder::text(Dir dir, std::uint16_t tag, const std::string& text) {
  return ascii(dir, tag, text + std::string(1, '\0'));
}

TiffBuilder& TiffBuilder::rationals(Dir dir, std::uint16_t tag,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values,
                                    std::uint16_t type) {
  std::string bytes;
  for (auto [n, d] : values) bytes += u32(n) + u32(d);
  return raw({dir, tag, type, static_cast<std::uint32_t>(values.size()), bytes});
}

TiffBuilder& TiffBuilder::shorts(Dir dir, std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  std::string bytes;
  for (auto v : values) bytes += u16(v);
  return raw({dir, tag, Short, static_cast<std::uint32_t>(values.size()), bytes});
}

TiffBuilder& TiffBuilder::raw(TiffField field) {
  fields_.push_back(std::move(field));
  return *this;
}

std::string TiffBuilder::build() const {
  std::map<Dir, std::vector<TiffField>> dirs;
  for (const auto& f : fields_) dirs[f.dir].push_back(f);
  const bool has_exif = dirs.count(Dir::Exif) > 0;
  const bool has_gps = dirs.count(Dir::Gps) > 0;
  // Pointer fields in the main directory; their values are filled in below.
  if (has_exif) dirs[Dir::Main].push_back({Dir::Main, 0x8769, Long, 1, u32(0)});
  if (has_gps) dirs[Dir::Main].push_back({Dir::Main, 0x8825, Long, 1, u32(0)});
  dirs[Dir::Main];  // always present

  auto dir_size = [](const std::vector<TiffField>& fs) { return 2 + 12 * fs.size() + 4; };
  auto data_size = [](const std::vector<TiffField>& fs) {
    std::size_t n = 0;
    for (const auto& f : fs)
      if (f.bytes.size() > 4) n += f.bytes.size() + (f.bytes.size() & 1);
    return n;
  };

  // Layout: header, main, exif, gps, thumbnail; each directory followed by its data.
  const Dir order[] = {Dir::Main, Dir::Exif, Dir::Gps, Dir::Thumbnail};
  std::map<Dir, std::uint32_t> offset;
  std::uint32_t at = 8;
  for (Dir d : order) {
    if (!dirs.count(d)) continue;
    offset[d] = at;
    at += static_cast<std::uint32_t>(dir_size(dirs[d]) + data_size(dirs[d]));
  }

  std::string out = big_ ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  out += u32(8);
  for (Dir d : order) {
    if (!dirs.count(d)) continue;
    auto fs = dirs[d];
    std::sort(fs.begin(), fs.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
    for (auto& f : fs) {
      if (d == Dir::Main && f.tag == 0x8769) f.bytes = u32(offset[Dir::Exif]);
      if (d == Dir::Main && f.tag == 0x8825) f.bytes = u32(offset[Dir::Gps]);
    }
    std::string entries = u16(static_cast<std::uint16_t>(fs.size()));
    std::string data;
    std::uint32_t data_at = offset[d] + static_cast<std::uint32_t>(dir_size(fs));
    for (const auto& f : fs) {
      entries += u16(f.tag) + u16(f.type) + u32(f.count);
      if (f.bytes.size() <= 4) {
        entries += f.bytes + std::string(4 - f.bytes.size(), '\0');
      } else {
        entries += u32(data_at + static_cast<std::uint32_t>(data.size()));
        data += f.bytes;
        if (f.bytes.size() & 1) data += '\0';
      }
    }
    const bool link_thumbnail = d == Dir::Main && dirs.count(Dir::Thumbnail);
    entries += u32(link_thumbnail ? offset[Dir::Thumbnail] : 0);
    out += entries + data;
  }
  return out;
}

namespace {
std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
}  // namespace

std::string jpeg_with_exif(const std::string& tiff) {
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const auto length = static_cast<std::uint16_t>(body.size() + 2);
  std::string out = "\xFF\xD8";
  out += "\xFF\xE0";  // an APP0 segment first, as cameras write
  out += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  out += "\xFF\xE1";
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  out += body;
  out += "\xFF\xD9";
  return out;
}

std::string png_with_exif(const std::string& tiff) {
  std::string out = "\x89PNG\r\n\x1A\n";
  out += be32(13) + "IHDR" + std::string(13, '\0') + be32(0);
  out += be32(static_cast<std::uint32_t>(tiff.size())) + "eXIf" + tiff + be32(0);
  out += be32(0) + "IEND" + be32(0);
  return out;
}

std::string webp_with_exif(const std::string& tiff) {
  std::string chunks = "VP8X" + le32(10) + std::string(10, '\0');
  chunks += "EXIF" + le32(static_cast<std::uint32_t>(tiff.size())) + tiff;
  if (tiff.size() & 1) chunks += '\0';
  return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
}

}  // namespace lomarin::picture::testing
