// Watches the memory a test binary hands back to the allocator: while a `Watch`
// lives, every block released with operator delete is shown to its matcher before
// it is freed, and the blocks it matched are counted.
//
// Including this header replaces the global operator new and delete of the whole
// test binary (each block carries its size in front of it), so exactly one file of
// a binary includes it; a second one fails to link.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace freed_blocks {

// Answers whether a released block of `size` bytes holds what the test looks for.
using Matcher = bool (*)(const unsigned char* block, std::size_t size);

inline constexpr std::size_t kHeader = 16;  // keeps the blocks' alignment
inline std::atomic<Matcher> g_matcher{nullptr};
inline std::atomic<int> g_found{0};

// Kept out of line: the compiler must not pair a block's malloc and free with the new and
// delete expressions of the code it serves.
[[gnu::noinline]] inline void* allocate(std::size_t n) {
  auto* base = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!base) return nullptr;
  std::memcpy(base, &n, sizeof n);
  return base + kHeader;
}

[[gnu::noinline]] inline void release(void* p) noexcept {
  if (!p) return;
  auto* base = static_cast<unsigned char*>(p) - kHeader;
  if (Matcher matcher = g_matcher.load(std::memory_order_acquire)) {
    std::size_t n = 0;
    std::memcpy(&n, base, sizeof n);
    if (matcher(static_cast<unsigned char*>(p), n)) g_found.fetch_add(1);
  }
  std::free(base);
}

// Counts the released blocks `matcher` takes, from now until `stop` or the end of
// the watch's life.
class Watch {
 public:
  explicit Watch(Matcher matcher) {
    g_found.store(0);
    g_matcher.store(matcher, std::memory_order_release);
  }
  ~Watch() { stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  int stop() {
    g_matcher.store(nullptr, std::memory_order_release);
    return g_found.load();
  }
};

}  // namespace freed_blocks

void* operator new(std::size_t n) {
  if (void* p = freed_blocks::allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return freed_blocks::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return freed_blocks::allocate(n); }
void operator delete(void* p) noexcept { freed_blocks::release(p); }
void operator delete[](void* p) noexcept { freed_blocks::release(p); }
void operator delete(void* p, std::size_t) noexcept { freed_blocks::release(p); }
void operator delete[](void* p, std::size_t) noexcept { freed_blocks::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { freed_blocks::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freed_blocks::release(p); }
