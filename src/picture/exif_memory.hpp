// A bound on what libexif's records hold while one file's EXIF block is read into
// them. The scan's reader copies a few fields of a few KiB each; this bounds it
// all the same, as it bounds libexif's own loader, which, fields all pointing at
// the same bytes, would copy one value of a 64 KiB block thousands of times over
// (hundreds of MiB).
#pragma once

#include <cstddef>

#include <libexif/exif-mem.h>

namespace lomarin::picture {

// What reading a block of `block_size` bytes may hold: libexif's records take a
// few times the bytes of the fields they describe, and its loader reads maker
// notes into more.
inline std::size_t exif_memory_limit(std::size_t block_size) { return 16 * block_size + (std::size_t(1) << 20); }

// While it lives, allocations through `mem()` on this thread are refused once
// `limit` bytes would be held at once (libexif then leaves out the field it was
// reading). Data read through it must be released before it ends.
class ExifMemoryLimit {
 public:
  explicit ExifMemoryLimit(std::size_t limit);
  ~ExifMemoryLimit();
  ExifMemoryLimit(const ExifMemoryLimit&) = delete;
  ExifMemoryLimit& operator=(const ExifMemoryLimit&) = delete;

  ExifMem* mem() const { return mem_; }
  std::size_t peak() const { return peak_; }  // the most held at once
  bool refused() const { return refused_; }  // some allocation did not fit

 private:
  friend struct ExifMemoryCalls;
  ExifMemoryLimit* outer_;
  ExifMem* mem_ = nullptr;
  std::size_t limit_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  bool refused_ = false;
};

}  // namespace lomarin::picture
