#include "picture/blur.hpp"

#include <algorithm>
#include <cmath>

namespace lomarin::picture {

BlurPlan plan_blur(std::uint32_t bw, std::uint32_t bh) {
  BlurPlan p;
  const std::uint32_t m = std::max(bw, bh);
  p.block = m / 12 < 9 ? 8 : m / 12;
  p.small_w = std::max<std::uint32_t>(1, bw / p.block);
  p.small_h = std::max<std::uint32_t>(1, bh / p.block);
  p.sigma = std::max(static_cast<float>(m) / 10.0f, 6.0f);
  const float length_f = std::max(((p.sigma - 0.8f) / 0.3f + 1.0f) * 2.0f + 1.0f, 3.0f);
  const auto length = static_cast<std::uint32_t>(length_f) | 1u;
  const auto c = static_cast<std::int64_t>(length / 2);
  const float norm = std::sqrt(2.0f * static_cast<float>(M_PI)) * p.sigma;
  p.kernel.resize(length);
  float sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const float d = static_cast<float>(static_cast<std::int64_t>(i) - c) / p.sigma;
    p.kernel[i] = std::exp(-0.5f * d * d) / norm;
    sum += p.kernel[i];
  }
  for (float& w : p.kernel) w /= sum;
  return p;
}

PixelBlock gaussian_blur_direct(const PixelBlock& image, const std::vector<float>& kernel) {
  const unsigned ch = image.channels;
  const auto L = static_cast<std::int64_t>(kernel.size());
  const std::int64_t c = L / 2;
  const std::int64_t W = image.w, H = image.h;
  std::vector<float> mid(image.data.size());
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x)
      for (unsigned k = 0; k < ch; ++k) {
        float sum = 0;
        for (std::int64_t t = 0; t < L; ++t) {
          const std::int64_t sx = std::clamp<std::int64_t>(x + t - c, 0, W - 1);
          sum += kernel[static_cast<std::size_t>(t)] * image.data[static_cast<std::size_t>((y * W + sx) * ch + k)];
        }
        mid[static_cast<std::size_t>((y * W + x) * ch + k)] = sum;
      }
  PixelBlock out{image.w, image.h, ch, std::vector<std::uint8_t>(image.data.size())};
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x)
      for (unsigned k = 0; k < ch; ++k) {
        float sum = 0;
        for (std::int64_t t = 0; t < L; ++t) {
          const std::int64_t sy = std::clamp<std::int64_t>(y + t - c, 0, H - 1);
          sum += kernel[static_cast<std::size_t>(t)] * mid[static_cast<std::size_t>((sy * W + x) * ch + k)];
        }
        out.data[static_cast<std::size_t>((y * W + x) * ch + k)] = round_to_u8(sum);
      }
  return out;
}

namespace {

PixelBlock reduce_box(const Raster& picture, const PixelBox& box, const BlurPlan& plan) {
  const unsigned ch = picture.channels();
  return resize_triangle_from(
      box.w(), box.h(), ch, [&](std::uint32_t y) { return picture.row(box.y0 + y) + std::size_t{box.x0} * ch; },
      plan.small_w, plan.small_h);
}

// Runs of equal pixels along one axis of the pixelated copy: run r covers
// positions start[r] .. start[r + 1] − 1 of the full size.
std::vector<std::int64_t> run_starts(std::uint32_t full, std::uint32_t small) {
  std::vector<std::int64_t> start(std::size_t{small} + 1, full);
  for (std::uint32_t i = full; i-- > 0;) start[nearest_index(i, full, small)] = i;
  // A run no pixel falls in (not possible while full ≥ small) is empty.
  for (std::size_t r = small; r-- > 0;) start[r] = std::min(start[r], start[r + 1]);
  start[small] = full;
  return start;
}

// For each full-size position p, out[p × small + r] is the share of the kernel
// that falls on run r, edges repeated: Σ w[k] over k with clamp(p + k − c) in r.
// Only the runs the kernel reaches are non-zero; `first`/`last` bound them.
struct RunWeights {
  std::vector<float> weight;  // position × runs
  std::vector<std::uint32_t> first, last;
  std::uint32_t runs = 0;
};

RunWeights run_weights(std::uint32_t full, std::uint32_t small, const std::vector<double>& prefix) {
  const auto start = run_starts(full, small);
  const auto L = static_cast<std::int64_t>(prefix.size() - 1);
  const std::int64_t c = L / 2;
  RunWeights rw;
  rw.runs = small;
  rw.weight.assign(std::size_t{full} * small, 0.0f);
  rw.first.resize(full);
  rw.last.resize(full);
  for (std::int64_t p = 0; p < full; ++p) {
    const std::int64_t lo_pos = p - c, hi_pos = p - c + L - 1;  // positions the kernel covers
    const std::uint32_t r0 = nearest_index(static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo_pos, 0, full - 1)), full, small);
    const std::uint32_t r1 = nearest_index(static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi_pos, 0, full - 1)), full, small);
    rw.first[static_cast<std::size_t>(p)] = r0;
    rw.last[static_cast<std::size_t>(p)] = r1;
    for (std::uint32_t r = r0; r <= r1; ++r) {
      // Positions a .. b − 1 belong to run r; the first and last runs reach past the edges.
      const std::int64_t a = r == 0 ? INT64_MIN / 4 : start[r];
      const std::int64_t b = r + 1 == small ? INT64_MAX / 4 : start[r + 1];
      const std::int64_t k0 = std::clamp<std::int64_t>(a - p + c, 0, L);
      const std::int64_t k1 = std::clamp<std::int64_t>(b - p + c, 0, L);
      rw.weight[static_cast<std::size_t>(p) * small + r] =
          static_cast<float>(prefix[static_cast<std::size_t>(k1)] - prefix[static_cast<std::size_t>(k0)]);
    }
  }
  return rw;
}

}  // namespace

void pixelate_and_blur(Raster& picture, const PixelBox& box) {
  const unsigned ch = picture.channels();
  const BlurPlan plan = plan_blur(box.w(), box.h());
  const PixelBlock small = reduce_box(picture, box, plan);

  std::vector<double> prefix(plan.kernel.size() + 1, 0.0);
  for (std::size_t k = 0; k < plan.kernel.size(); ++k) prefix[k + 1] = prefix[k] + plan.kernel[k];
  const RunWeights across = run_weights(box.w(), small.w, prefix);
  const RunWeights down = run_weights(box.h(), small.h, prefix);

  // Horizontal pass on each small row only: the full rows of one run are equal.
  const std::size_t stride = std::size_t{box.w()} * ch;
  std::vector<float> rows(std::size_t{small.h} * stride);
  for (std::uint32_t sy = 0; sy < small.h; ++sy) {
    float* out = rows.data() + sy * stride;
    for (std::uint32_t x = 0; x < box.w(); ++x) {
      const float* w = across.weight.data() + std::size_t{x} * small.w;
      for (unsigned k = 0; k < ch; ++k) {
        float sum = 0;
        for (std::uint32_t r = across.first[x]; r <= across.last[x]; ++r) sum += w[r] * small.at(r, sy)[k];
        out[std::size_t{x} * ch + k] = sum;
      }
    }
  }
  // Vertical pass straight into the picture.
  for (std::uint32_t y = 0; y < box.h(); ++y) {
    const float* w = down.weight.data() + std::size_t{y} * small.h;
    std::uint8_t* out = picture.row(box.y0 + y) + std::size_t{box.x0} * ch;
    for (std::size_t i = 0; i < stride; ++i) {
      float sum = 0;
      for (std::uint32_t r = down.first[y]; r <= down.last[y]; ++r) sum += w[r] * rows[r * stride + i];
      out[i] = round_to_u8(sum);
    }
  }
}

PixelBlock pixelate_and_blur_direct(const Raster& picture, const PixelBox& box) {
  const unsigned ch = picture.channels();
  const BlurPlan plan = plan_blur(box.w(), box.h());
  PixelBlock copy{box.w(), box.h(), ch, std::vector<std::uint8_t>(std::size_t{box.w()} * box.h() * ch)};
  for (std::uint32_t y = 0; y < box.h(); ++y) {
    std::copy_n(picture.row(box.y0 + y) + std::size_t{box.x0} * ch, std::size_t{box.w()} * ch, copy.at(0, y));
  }
  const PixelBlock small = resize_triangle(copy, plan.small_w, plan.small_h);
  const PixelBlock pixelated = resize_nearest(small, box.w(), box.h());
  return gaussian_blur_direct(pixelated, plan.kernel);
}

}  // namespace lomarin::picture
