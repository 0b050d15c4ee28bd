#include "picture/resample.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace lomarin::picture {
namespace {

// The source pixels one output pixel reads, with their weights (summing to 1).
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Area coverage: output pixel j covers [j × n / dn, (j + 1) × n / dn) of the source.
std::vector<Taps> area_taps(std::uint32_t n, std::uint32_t dn) {
  std::vector<Taps> out(dn);
  const double scale = static_cast<double>(n) / dn;
  for (std::uint32_t j = 0; j < dn; ++j) {
    const double lo = j * scale;
    const double hi = std::min<double>((j + 1) * scale, n);
    auto first = static_cast<std::uint32_t>(lo);
    auto last = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(hi)), n);  // exclusive
    if (last <= first) last = first + 1;
    Taps& t = out[j];
    t.first = first;
    double total = 0;
    std::vector<double> w;
    for (std::uint32_t i = first; i < last; ++i) {
      const double cover = std::min<double>(i + 1, hi) - std::max<double>(i, lo);
      w.push_back(cover > 0 ? cover : 0);
      total += w.back();
    }
    for (double v : w) t.weights.push_back(static_cast<float>(total > 0 ? v / total : 1.0 / w.size()));
  }
  return out;
}

// Triangle taps: centre (j + 0.5) × n / dn, radius n / dn (at least 1), weight
// 1 − |distance| / radius, taps outside [0, n) dropped, the rest renormalised.
std::vector<Taps> triangle_taps(std::uint32_t n, std::uint32_t dn) {
  std::vector<Taps> out(dn);
  const float ratio = static_cast<float>(n) / static_cast<float>(dn);
  const float radius = std::max(ratio, 1.0f);
  for (std::uint32_t j = 0; j < dn; ++j) {
    const float centre = (static_cast<float>(j) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius));
    const auto first = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0));
    const auto last = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, n));
    Taps& t = out[j];
    t.first = first;
    float total = 0;
    for (std::uint32_t i = first; i < last; ++i) {
      const float d = std::fabs((static_cast<float>(i) + 0.5f) - centre) / radius;
      const float w = d < 1.0f ? 1.0f - d : 0.0f;
      t.weights.push_back(w);
      total += w;
    }
    if (total > 0) {
      for (float& w : t.weights) w /= total;
    } else {  // cannot happen with a radius of at least 1; keep a tap anyway
      t.weights.assign(1, 1.0f);
      t.first = std::min(static_cast<std::uint32_t>(centre), n - 1);
    }
  }
  return out;
}

void apply_row(const std::vector<Taps>& taps, const std::uint8_t* in, unsigned channels, float* out) {
  for (std::size_t j = 0; j < taps.size(); ++j) {
    const Taps& t = taps[j];
    for (unsigned c = 0; c < channels; ++c) {
      float sum = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) sum += t.weights[k] * in[(t.first + k) * channels + c];
      out[j * channels + c] = sum;
    }
  }
}

}  // namespace

PixelBlock resize_triangle_from(std::uint32_t w, std::uint32_t h, unsigned ch,
                                const std::function<const std::uint8_t*(std::uint32_t)>& row, std::uint32_t width,
                                std::uint32_t height) {
  const auto cols = triangle_taps(w, width);
  const auto rows = triangle_taps(h, height);
  // The horizontal pass, as floats, kept only for the source rows that output rows
  // still to come read: a ring as deep as the widest vertical filter. The rows an
  // output row reads begin and end no earlier than those of the row before it, so
  // a row leaves the ring only once no later output row needs it.
  std::size_t depth = 1;
  for (const Taps& t : rows) depth = std::max(depth, t.weights.size());
  const std::size_t stride = std::size_t{width} * ch;
  std::vector<float> ring(depth * stride);
  std::vector<std::int64_t> held(depth, -1);  // the source row in each slot
  auto horizontal = [&](std::uint32_t y) -> const float* {
    const std::size_t slot = y % depth;
    float* out = ring.data() + slot * stride;
    if (held[slot] != y) {
      apply_row(cols, row(y), ch, out);
      held[slot] = y;
    }
    return out;
  };
  PixelBlock out{width, height, ch, std::vector<std::uint8_t>(std::size_t{width} * height * ch)};
  std::vector<const float*> taps;
  for (std::uint32_t j = 0; j < height; ++j) {
    const Taps& t = rows[j];
    taps.clear();
    for (std::size_t k = 0; k < t.weights.size(); ++k) taps.push_back(horizontal(t.first + static_cast<std::uint32_t>(k)));
    for (std::size_t i = 0; i < stride; ++i) {
      float sum = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) sum += t.weights[k] * taps[k][i];
      out.data[j * stride + i] = round_to_u8(sum);
    }
  }
  return out;
}

std::optional<Raster> resample_area_rgb8(const Raster& source, std::uint32_t width, std::uint32_t height) {
  if (source.empty() || width == 0 || height == 0) return std::nullopt;
  auto out = Raster::create(width, height, PixelLayout::Rgb, 8);
  if (!out) return std::nullopt;
  const auto cols = area_taps(source.width(), width);
  const auto rows = area_taps(source.height(), height);
  const std::size_t in_row = std::size_t{source.width()} * 3;
  const std::size_t out_row = std::size_t{width} * 3;
  std::unique_ptr<std::uint8_t[]> rgb(new (std::nothrow) std::uint8_t[in_row]);
  // Two horizontally resampled source rows, kept by index: consecutive output rows
  // share at most their boundary rows.
  std::unique_ptr<float[]> cache(new (std::nothrow) float[out_row * 2]);
  std::unique_ptr<float[]> acc(new (std::nothrow) float[out_row]);
  if (!rgb || !cache || !acc) return std::nullopt;
  std::int64_t cached[2] = {-1, -1};
  int next_slot = 0;
  auto hrow = [&](std::uint32_t y) -> const float* {
    for (int s = 0; s < 2; ++s)
      if (cached[s] == y) return cache.get() + out_row * s;
    const int s = next_slot;
    next_slot ^= 1;
    row_to_rgb8(source, y, rgb.get());
    apply_row(cols, rgb.get(), 3, cache.get() + out_row * s);
    cached[s] = y;
    return cache.get() + out_row * s;
  };
  for (std::uint32_t j = 0; j < height; ++j) {
    const Taps& t = rows[j];
    std::fill(acc.get(), acc.get() + out_row, 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float* r = hrow(t.first + static_cast<std::uint32_t>(k));
      const float w = t.weights[k];
      for (std::size_t i = 0; i < out_row; ++i) acc[i] += w * r[i];
    }
    std::uint8_t* o = out->row(j);
    for (std::size_t i = 0; i < out_row; ++i) o[i] = round_to_u8(acc[i]);
  }
  return out;
}

PixelBlock resize_triangle(const PixelBlock& source, std::uint32_t width, std::uint32_t height) {
  return resize_triangle_from(
      source.w, source.h, source.channels, [&](std::uint32_t y) { return source.at(0, y); }, width, height);
}

PixelBlock resize_nearest(const PixelBlock& source, std::uint32_t width, std::uint32_t height) {
  const unsigned ch = source.channels;
  PixelBlock out{width, height, ch, std::vector<std::uint8_t>(std::size_t{width} * height * ch)};
  std::vector<std::uint32_t> xs(width);
  for (std::uint32_t x = 0; x < width; ++x) xs[x] = nearest_index(x, width, source.w);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t sy = nearest_index(y, height, source.h);
    for (std::uint32_t x = 0; x < width; ++x) std::copy_n(source.at(xs[x], sy), ch, out.at(x, y));
  }
  return out;
}

}  // namespace lomarin::picture
