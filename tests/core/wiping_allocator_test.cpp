#include "core/wiping_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lomarin {
namespace {

// Notes, for every block handed back, whether any byte of it was still set.
std::vector<bool> g_released_dirty;

template <class T>
struct RecordingAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = RecordingAllocator<U>;
  };
  RecordingAllocator() = default;
  template <class U>
  RecordingAllocator(const RecordingAllocator<U>&) {}
  void deallocate(T* p, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    g_released_dirty.push_back(std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; }));
    std::allocator<T>::deallocate(p, n);
  }
};

using Recorded = std::basic_string<char, std::char_traits<char>, WipingAllocator<char, RecordingAllocator<char>>>;

TEST(WipingAllocator, EveryBlockIsBlankWhenReleasedGrowthIncluded) {
  g_released_dirty.clear();
  {
    Recorded token;
    for (int i = 0; i < 200; ++i) token.append("refresh-token-piece-");  // grows several times
    ASSERT_GT(token.size(), 1000u);
  }
  ASSERT_GE(g_released_dirty.size(), 3u) << "the buffer should have grown and been released";
  for (bool dirty : g_released_dirty) EXPECT_FALSE(dirty);
}

}  // namespace
}  // namespace lomarin
