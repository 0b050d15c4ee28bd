#include "picture/exif_directories.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <libexif/exif-content.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-mem.h>

namespace lomarin::picture {

namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;

class Block {
 public:
  Block(std::string_view bytes, bool big) : b_(bytes), big_(big) {}
  std::size_t size() const { return b_.size(); }
  bool has(std::size_t at, std::size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::uint16_t u16(std::size_t at) const {
    const auto a = static_cast<unsigned char>(b_[at]), c = static_cast<unsigned char>(b_[at + 1]);
    return big_ ? std::uint16_t((a << 8) | c) : std::uint16_t((c << 8) | a);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t hi = u16(big_ ? at : at + 2), lo = u16(big_ ? at + 2 : at);
    return (hi << 16) | lo;
  }
  const unsigned char* at(std::size_t offset) const { return reinterpret_cast<const unsigned char*>(b_.data()) + offset; }

 private:
  std::string_view b_;
  bool big_;
};

struct MemFree {
  ExifMem* mem;
  ~MemFree() { exif_mem_unref(mem); }
};

// Reads one directory into `content`; returns the Exif and GPS pointers found in
// it (0 when absent).
void read_directory(const Block& b, std::uint32_t offset, ExifContent* content, ExifMem* mem, std::uint32_t* exif_at,
                    std::uint32_t* gps_at) {
  if (!b.has(offset, 2)) return;
  const std::size_t declared = b.u16(offset);
  const std::size_t fits = (b.size() - offset - 2) / 12;
  const std::size_t count = std::min<std::size_t>({declared, fits, kMaxDirectoryFields});
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = offset + 2 + 12 * i;
    const std::uint16_t tag = b.u16(entry);
    const auto format = static_cast<ExifFormat>(b.u16(entry + 2));
    const std::uint32_t components = b.u32(entry + 4);
    const std::size_t unit = exif_format_get_size(format);
    if (unit == 0) continue;  // a type this reader does not know
    if (components > b.size() / unit) continue;  // longer than the whole block
    const std::size_t size = std::size_t(components) * unit;
    const std::size_t value_at = size <= 4 ? entry + 8 : b.u32(entry + 8);
    if (!b.has(value_at, size)) continue;

    if (exif_at && tag == kExifPointer && format == EXIF_FORMAT_LONG && components == 1) *exif_at = b.u32(value_at);
    if (gps_at && tag == kGpsPointer && format == EXIF_FORMAT_LONG && components == 1) *gps_at = b.u32(value_at);

    ExifEntry* e = exif_entry_new_mem(mem);
    if (!e) return;
    e->tag = static_cast<ExifTag>(tag);
    e->format = format;
    e->components = components;
    e->size = static_cast<unsigned int>(size);
    e->data = size ? static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size))) : nullptr;
    if (size && !e->data) {
      exif_entry_unref(e);
      return;
    }
    if (size) std::memcpy(e->data, b.at(value_at), size);
    exif_content_add_entry(content, e);  // a tag already in the directory is not added again
    exif_entry_unref(e);
  }
}

}  // namespace

ExifData* read_exif_directories(std::string_view tiff) {
  if (tiff.size() < 8) return nullptr;
  bool big = false;
  if (tiff.substr(0, 4) == std::string_view("MM\0*", 4)) {
    big = true;
  } else if (tiff.substr(0, 4) != std::string_view("II*\0", 4)) {
    return nullptr;
  }
  const Block b(tiff, big);
  MemFree mem{exif_mem_new_default()};
  if (!mem.mem) return nullptr;
  ExifData* data = exif_data_new_mem(mem.mem);
  if (!data) return nullptr;
  exif_data_set_byte_order(data, big ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);

  const std::uint32_t main_at = b.u32(4);
  std::uint32_t exif_at = 0, gps_at = 0;
  read_directory(b, main_at, data->ifd[EXIF_IFD_0], mem.mem, &exif_at, &gps_at);
  // Each sub-directory once, and never one that is the main directory again.
  if (exif_at && exif_at != main_at) read_directory(b, exif_at, data->ifd[EXIF_IFD_EXIF], mem.mem, nullptr, nullptr);
  if (gps_at && gps_at != main_at && gps_at != exif_at)
    read_directory(b, gps_at, data->ifd[EXIF_IFD_GPS], mem.mem, nullptr, nullptr);
  return data;
}

}  // namespace lomarin::picture
