#include "picture/exif_memory.hpp"

#include <cstdlib>
#include <cstring>

namespace lomarin::picture {

namespace {
thread_local ExifMemoryLimit* active = nullptr;
// Each block starts with its size, kept aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

// libexif's allocation hooks carry no context, so they count against the limit
// active on this thread.
struct ExifMemoryCalls {
  static bool take(std::size_t n) {
    ExifMemoryLimit* l = active;
    if (!l) return true;
    if (n > l->limit_ - l->held_) {
      l->refused_ = true;
      return false;
    }
    l->held_ += n;
    if (l->held_ > l->peak_) l->peak_ = l->held_;
    return true;
  }
  static void give_back(std::size_t n) {
    if (ExifMemoryLimit* l = active) l->held_ -= n < l->held_ ? n : l->held_;
  }
  static void* alloc(ExifLong n) {
    if (!take(n)) return nullptr;
    auto* p = static_cast<unsigned char*>(std::calloc(1, kHeader + n));  // libexif expects zeroed memory
    if (!p) {
      give_back(n);
      return nullptr;
    }
    std::memcpy(p, &n, sizeof n);
    return p + kHeader;
  }
  static void* realloc(void* q, ExifLong n) {
    if (!q) return alloc(n);
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    ExifLong old;
    std::memcpy(&old, p, sizeof old);
    if (n > old && !take(n - old)) return nullptr;
    auto* r = static_cast<unsigned char*>(std::realloc(p, kHeader + n));
    if (!r) {
      if (n > old) give_back(n - old);
      return nullptr;
    }
    if (n < old) give_back(old - n);
    std::memcpy(r, &n, sizeof n);
    return r + kHeader;
  }
  static void free(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    ExifLong n;
    std::memcpy(&n, p, sizeof n);
    give_back(n);
    std::free(p);
  }
};

ExifMemoryLimit::ExifMemoryLimit(std::size_t limit) : outer_(active), limit_(limit) {
  active = this;
  mem_ = exif_mem_new(&ExifMemoryCalls::alloc, &ExifMemoryCalls::realloc, &ExifMemoryCalls::free);
}

ExifMemoryLimit::~ExifMemoryLimit() {
  exif_mem_unref(mem_);
  active = outer_;
}

}  // namespace lomarin::picture
