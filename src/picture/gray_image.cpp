#include "picture/gray_image.hpp"

#include <algorithm>
#include <cmath>

namespace lomarin::picture {

Size fit_within(Size size, std::uint32_t limit) {
  if (size.width <= limit && size.height <= limit) return size;
  const double ratio = std::min(static_cast<double>(limit) / size.width, static_cast<double>(limit) / size.height);
  auto side = [&](std::uint32_t s) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(s) * ratio)));
  };
  return {side(size.width), side(size.height)};
}

}  // namespace lomarin::picture
