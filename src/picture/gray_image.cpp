#include "picture/gray_image.hpp"

#include <algorithm>
#include <cmath>

namespace lomarin::picture {

namespace {

// For each output position along one axis: the first source index and the
// normalised weights of the source pixels it reads.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `count[i]` weights per output, packed
  std::vector<std::size_t> offset;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double scale = static_cast<double>(in) / out;
  const double support = std::max(1.0, scale);  // the filter widens when reducing
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t a = std::max<std::int64_t>(0, lo);
    const std::int64_t b = std::min<std::int64_t>(in, hi);
    t.offset[i] = t.weights.size();
    double sum = 0;
    for (std::int64_t s = a; s < b; ++s) {
      const double w = std::max(0.0, 1.0 - std::abs((s + 0.5 - centre) / support));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {  // cannot happen with support >= 1, but never divide by zero
      t.weights.resize(t.offset[i]);
      t.weights.push_back(1.0f);
      t.first[i] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, in - 1));
      t.count[i] = 1;
      continue;
    }
    for (std::size_t k = t.offset[i]; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / sum);
    t.first[i] = static_cast<std::uint32_t>(a);
    t.count[i] = static_cast<std::uint32_t>(b - a);
  }
  return t;
}

}  // namespace

Size fit_within(Size size, std::uint32_t limit) {
  if (size.width <= limit && size.height <= limit) return size;
  const double ratio = std::min(static_cast<double>(limit) / size.width, static_cast<double>(limit) / size.height);
  auto side = [&](std::uint32_t s) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(s) * ratio)));
  };
  return {side(size.width), side(size.height)};
}

GrayImage resize_triangle(const GrayView& src, Size target) {
  GrayImage out;
  out.width = std::max<std::uint32_t>(1, target.width);
  out.height = std::max<std::uint32_t>(1, target.height);
  if (src.width == 0 || src.height == 0) {
    out.pixels.assign(std::size_t(out.width) * out.height, 0);
    return out;
  }
  const Taps h = make_taps(src.width, out.width);
  const Taps v = make_taps(src.height, out.height);

  // Horizontal pass into floats, one row per source row, then the vertical pass.
  std::vector<float> mid(std::size_t(out.width) * src.height);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* in = src.row(y);
    float* row = mid.data() + std::size_t(y) * out.width;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const float* w = h.weights.data() + h.offset[x];
      const std::uint8_t* p = in + h.first[x];
      float acc = 0;
      for (std::uint32_t k = 0; k < h.count[x]; ++k) acc += w[k] * p[k];
      row[x] = acc;
    }
  }
  out.pixels.resize(std::size_t(out.width) * out.height);
  std::vector<float> acc(out.width);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = v.weights.data() + v.offset[y];
    for (std::uint32_t k = 0; k < v.count[y]; ++k) {
      const float* row = mid.data() + std::size_t(v.first[y] + k) * out.width;
      for (std::uint32_t x = 0; x < out.width; ++x) acc[x] += w[k] * row[x];
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t(y) * out.width;
    for (std::uint32_t x = 0; x < out.width; ++x)
      dst[x] = static_cast<std::uint8_t>(std::clamp(acc[x] + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

}  // namespace lomarin::picture
