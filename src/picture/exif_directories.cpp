#include "picture/exif_directories.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include <libexif/exif-content.h>
#include <libexif/exif-entry.h>

namespace lomarin::picture {

namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteroperabilityPointer = 0xA005;
constexpr std::uint16_t kThumbnailOffset = 0x0201;
constexpr std::uint16_t kThumbnailLength = 0x0202;
constexpr std::uint16_t kGpsLatitudeRef = 1, kGpsLongitude = 4;  // the four fields of a location

// The size of one value of a TIFF field type; 0 for a type number EXIF does not
// define (checked before the number becomes an ExifFormat).
std::size_t unit_size(std::uint16_t type) {
  if (type < EXIF_FORMAT_BYTE || type > EXIF_FORMAT_DOUBLE) return 0;
  return exif_format_get_size(static_cast<ExifFormat>(type));
}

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

// libexif's measure of how deep and wide a walk has grown: each directory adds
// about log base 1.1 of its number of fields, and a directory is not read once
// the sum over the directories that lead to it passes 170.
constexpr unsigned kMostWalkCost = 170;
unsigned level_cost(std::size_t fields) {
  return static_cast<unsigned>(std::ceil(std::log(static_cast<double>(fields) + 0.1) / 0.09531017980432493));
}

class Reader {
 public:
  Reader(const Block& b, ExifData* data, ExifMem* mem, std::span<const ExifFieldKey> wanted, ExifWalkWork& work)
      : b_(b), data_(data), mem_(mem), wanted_(wanted), work_(work), budget_(std::max(b.size(), kLibexifBlockLimit)) {}

  // Reads the directory at `offset` as directory `ifd`, reached at walk cost
  // `cost`, following the pointers in it.
  void read(ExifIfd ifd, std::uint32_t offset, unsigned cost) {
    if (cost > kMostWalkCost) return;
    // Read again from as deep a place or deeper, a directory gives nothing new.
    const std::pair<int, std::uint32_t> at{ifd, offset};
    if (const auto seen = read_at_.find(at); seen != read_at_.end() && seen->second <= cost) return;
    if (!spend(work_.directories, kExifWalkDirectories)) return;
    read_at_[at] = cost;
    if (!b_.has(offset, 2)) return;
    const std::size_t count = std::min<std::size_t>(b_.u16(offset), (b_.size() - offset - 2) / 12);
    for (std::size_t i = 0; i < count; ++i) {
      if (!spend(work_.entries, kExifWalkEntries)) return;
      const std::size_t entry = offset + 2 + 12 * i;
      const std::uint16_t tag = b_.u16(entry);
      if (tag == kExifPointer || tag == kGpsPointer || tag == kInteroperabilityPointer || tag == kThumbnailOffset ||
          tag == kThumbnailLength) {
        const std::uint32_t target = b_.u32(entry + 8);
        if (target >= b_.size()) return;  // the rest of this directory is not read
        const ExifIfd sub = tag == kExifPointer ? EXIF_IFD_EXIF
                            : tag == kGpsPointer ? EXIF_IFD_GPS
                            : tag == kInteroperabilityPointer ? EXIF_IFD_INTEROPERABILITY
                                                              : EXIF_IFD_1;
        // Not into its own kind, nor into a kind that holds a field already.
        if (sub != EXIF_IFD_1 && sub != ifd && !holds_[sub]) read(sub, target, cost + level_cost(count));
        if (work_.cut_short) return;
        continue;
      }
      keep(ifd, entry, tag);
    }
  }

 private:
  // Takes one unit of `spent` out of `budget`; once none is left the whole walk
  // stops, keeping the fields it read.
  bool spend(std::size_t& spent, std::size_t budget) {
    if (spent == budget) work_.cut_short = true;
    if (work_.cut_short) return false;
    ++spent;
    return true;
  }

  void keep(ExifIfd ifd, std::size_t entry, std::uint16_t tag) {
    const std::uint16_t type = b_.u16(entry + 2);
    const std::uint32_t components = b_.u32(entry + 4);
    const std::size_t unit = unit_size(type);
    if (unit == 0 || components == 0) return;  // an unknown type, or no value
    if (components > b_.size() / unit) return;  // longer than the whole block
    const std::size_t size = std::size_t(components) * unit;
    const std::size_t value_at = size <= 4 ? entry + 8 : b_.u32(entry + 8);
    if (!b_.has(value_at, size)) return;
    holds_[ifd] = true;  // libexif would hold this field, wanted or not

    if (std::none_of(wanted_.begin(), wanted_.end(), [&](const ExifFieldKey& k) { return k.ifd == ifd && k.tag == tag; }))
      return;
    ExifContent* content = data_->ifd[ifd];
    if (exif_content_get_entry(content, static_cast<ExifTag>(tag))) return;  // the first one is kept
    const std::size_t copied = std::min(size, kExifValueBytes / unit * unit);
    // The location, what the check exists for, is read whatever came before it.
    const bool location = ifd == EXIF_IFD_GPS && tag >= kGpsLatitudeRef && tag <= kGpsLongitude;
    if (!location) {
      if (copied > budget_) return;
      budget_ -= copied;
    }
    ExifEntry* e = exif_entry_new_mem(mem_);
    if (!e) return;
    e->tag = static_cast<ExifTag>(tag);
    e->format = static_cast<ExifFormat>(type);
    e->components = static_cast<unsigned long>(copied / unit);
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem_, static_cast<ExifLong>(copied)));
    if (e->data) {
      e->size = static_cast<unsigned int>(copied);
      std::memcpy(e->data, b_.at(value_at), copied);
      exif_content_add_entry(content, e);
    }
    exif_entry_unref(e);
  }

  const Block& b_;
  ExifData* data_;
  ExifMem* mem_;
  std::span<const ExifFieldKey> wanted_;
  ExifWalkWork& work_;
  std::size_t budget_;  // bytes of values still to be copied, the location's aside
  std::array<bool, EXIF_IFD_COUNT> holds_{};  // a kind of directory holds a field
  std::map<std::pair<int, std::uint32_t>, unsigned> read_at_;  // the least cost each directory was read at
};

}  // namespace

ExifData* read_exif_directories(std::string_view tiff, std::span<const ExifFieldKey> wanted, ExifMem* mem,
                                ExifWalkWork* work) {
  if (work) *work = {};
  if (tiff.size() < 8) return nullptr;
  bool big = false;
  if (tiff.substr(0, 4) == std::string_view("MM\0*", 4)) {
    big = true;
  } else if (tiff.substr(0, 4) != std::string_view("II*\0", 4)) {
    return nullptr;
  }
  const Block b(tiff, big);
  if (mem) {
    exif_mem_ref(mem);
  } else {
    mem = exif_mem_new_default();
  }
  MemFree owned{mem};
  if (!mem) return nullptr;
  ExifData* data = exif_data_new_mem(mem);
  if (!data) return nullptr;
  exif_data_set_byte_order(data, big ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);
  ExifWalkWork unasked;
  Reader(b, data, mem, wanted, work ? *work : unasked).read(EXIF_IFD_0, b.u32(4), 0);
  return data;
}

}  // namespace lomarin::picture
