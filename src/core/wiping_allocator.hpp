// Memory that is overwritten before it goes back to the allocator: for buffers
// that may hold a secret (raw answers carrying tokens, a stored secret being put
// together from its pieces). Growth wipes the old block too, so no copy is left
// behind in freed memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/crypto.h>

namespace lomarin {

template <class T, class Base = std::allocator<T>>
struct WipingAllocator : Base {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };
  WipingAllocator() noexcept = default;
  template <class U, class B>
  WipingAllocator(const WipingAllocator<U, B>&) noexcept {}
  T* allocate(std::size_t n) { return Base::allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    Base::deallocate(p, n);
  }
  template <class U, class B>
  bool operator==(const WipingAllocator<U, B>&) const noexcept {
    return true;
  }
};

// A string whose every heap buffer is wiped when released. A short string lives
// inside the object itself, where no allocator sees it; it is wiped with the
// object by holders that need it (see cleanse_string).
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace lomarin
