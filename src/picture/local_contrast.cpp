#include "picture/local_contrast.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace lomarin::picture {

namespace {

constexpr std::uint32_t kBlock = 16;       // the ground is judged per block of this many pixels a side
constexpr std::uint32_t kAround = 2;       // ...and the blocks this many blocks around it
constexpr std::uint32_t kMinRange = 48;    // a neighbourhood flatter than this is not stretched further
constexpr std::uint32_t kNoiseFloor = 24;  // what stands out less than this is grain, not a stroke

// The largest (or smallest) of each window of 2r + 1 samples centred on each of
// the `n` samples at `in`, `step` apart, into `out` (same spacing); the window
// is cut at both ends. Three comparisons a sample whatever `r` (van Herk and
// Gil-Werman): running extremes from the start and from the end of each block of
// the window's length. `forward` and `backward` are scratch of n + 2r + w bytes.
template <bool kMax>
void running_extreme(const std::uint8_t* in, std::size_t step, std::uint8_t* out, std::size_t out_step, std::size_t n,
                     std::size_t r, std::vector<std::uint8_t>& forward, std::vector<std::uint8_t>& backward) {
  const std::size_t w = 2 * r + 1;
  const std::size_t padded = (n + 2 * r + w - 1) / w * w;
  const std::uint8_t none = kMax ? 0 : 255;
  auto pick = [](std::uint8_t a, std::uint8_t b) { return kMax ? std::max(a, b) : std::min(a, b); };
  auto sample = [&](std::size_t i) { return i >= r && i - r < n ? in[(i - r) * step] : none; };
  forward.resize(padded);
  backward.resize(padded);
  for (std::size_t start = 0; start < padded; start += w) {
    forward[start] = sample(start);
    for (std::size_t i = start + 1; i < start + w; ++i) forward[i] = pick(forward[i - 1], sample(i));
    backward[start + w - 1] = sample(start + w - 1);
    for (std::size_t i = start + w - 1; i-- > start;) backward[i] = pick(backward[i + 1], sample(i));
  }
  // The window of output i covers padded samples [i, i + w - 1].
  for (std::size_t i = 0; i < n; ++i) out[i * out_step] = pick(backward[i], forward[i + w - 1]);
}

// The square filter of radius r: rows first, then columns.
template <bool kMax>
std::vector<std::uint8_t> square_extreme(const std::vector<std::uint8_t>& in, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t r) {
  std::vector<std::uint8_t> across(in.size()), out(in.size()), forward, backward;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t at = std::size_t(y) * width;
    running_extreme<kMax>(in.data() + at, 1, across.data() + at, 1, width, r, forward, backward);
  }
  for (std::uint32_t x = 0; x < width; ++x)
    running_extreme<kMax>(across.data() + x, width, out.data() + x, width, height, r, forward, backward);
  return out;
}

// The ground of a block's neighbourhood (the blocks up to kAround blocks around
// it) is its most common level; strokes are the fewer of the pixels clearly
// darker or clearly lighter than it (a bubble's text against the page around the
// bubble, a sign's letters against the sign around them), so the ground is light
// when the darker pixels are there and fewer. `range` is how far the strokes may stand out: from the ground to
// the far side's 0.5th or 99.5th percentile (a few stray pixels do not count).
struct Ground {
  bool light = true;
  std::uint32_t range = 0;
};

std::vector<Ground> grounds(const GrayView& picture, std::uint32_t columns, std::uint32_t rows) {
  std::vector<std::array<std::uint32_t, 256>> histograms(std::size_t(columns) * rows);
  for (auto& h : histograms) h.fill(0);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = picture.row(y);
    auto* line = histograms.data() + std::size_t(y / kBlock) * columns;
    for (std::uint32_t x = 0; x < picture.width; ++x) ++line[x / kBlock][row[x]];
  }
  std::vector<Ground> out(histograms.size());
  for (std::uint32_t by = 0; by < rows; ++by) {
    for (std::uint32_t bx = 0; bx < columns; ++bx) {
      std::array<std::uint32_t, 256> sum{};
      std::uint64_t count = 0;
      for (std::uint32_t ny = by > kAround ? by - kAround : 0; ny <= std::min(by + kAround, rows - 1); ++ny)
        for (std::uint32_t nx = bx > kAround ? bx - kAround : 0; nx <= std::min(bx + kAround, columns - 1); ++nx)
          for (int v = 0; v < 256; ++v) sum[v] += histograms[std::size_t(ny) * columns + nx][v];
      for (std::uint32_t v : sum) count += v;
      auto level_at = [&](std::uint64_t rank) {
        std::uint64_t seen = 0;
        for (int v = 0; v < 256; ++v) {
          seen += sum[v];
          if (seen > rank) return std::uint32_t(v);
        }
        return std::uint32_t(255);
      };
      // The ground: the most common level, in steps of eight.
      std::array<std::uint64_t, 32> steps{};
      for (std::uint32_t v = 0; v < 256; ++v) steps[v / 8] += sum[v];
      const auto most = std::max_element(steps.begin(), steps.end()) - steps.begin();
      std::uint32_t weighted = 0;
      for (std::uint32_t v = std::uint32_t(most) * 8; v < std::uint32_t(most) * 8 + 8; ++v) weighted += sum[v] * v;
      const std::uint32_t mid = steps[std::size_t(most)] ? weighted / std::uint32_t(steps[std::size_t(most)]) : 0;
      const std::uint32_t lo = level_at(count / 200), hi = level_at(count * 199 / 200);
      std::uint64_t darker = 0, lighter = 0;
      for (std::uint32_t v = 0; v < 256; ++v) {
        if (v + kNoiseFloor < mid) darker += sum[v];
        if (v > mid + kNoiseFloor) lighter += sum[v];
      }
      const bool light = darker > 0 && (lighter == 0 || darker <= lighter);
      out[std::size_t(by) * columns + bx] = {light, light ? mid - lo : hi - mid};
    }
  }
  return out;
}

// The picture with each pixel the mean of the 3 x 3 pixels around it (cut at the
// edges): the grain of a camera or of JPEG, which the strokes' window would
// otherwise gather into specks, is smoothed away; strokes keep most of their contrast.
std::vector<std::uint8_t> smoothed(const GrayView& picture) {
  const std::uint32_t w = picture.width, h = picture.height;
  std::vector<std::uint16_t> across(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = picture.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t from = x > 0 ? x - 1 : 0, to = std::min(x + 1, w - 1);
      std::uint32_t sum = 0;
      for (std::uint32_t i = from; i <= to; ++i) sum += row[i];
      across[std::size_t(y) * w + x] = static_cast<std::uint16_t>(sum * 64 / (to - from + 1));
    }
  }
  std::vector<std::uint8_t> out(across.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t from = y > 0 ? y - 1 : 0, to = std::min(y + 1, h - 1);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t sum = 0;
      for (std::uint32_t j = from; j <= to; ++j) sum += across[std::size_t(j) * w + x];
      out[std::size_t(y) * w + x] = static_cast<std::uint8_t>((sum / (to - from + 1) + 32) / 64);
    }
  }
  return out;
}

// Makes white every run of dark pixels (below half way) longer than
// kLongestStroke along the `n` lines of `length` pixels at `first`, `across`
// apart within a line and `next` apart between lines.
void clear_long_runs(std::uint8_t* first, std::size_t lines, std::size_t length, std::size_t across, std::size_t next) {
  for (std::size_t l = 0; l < lines; ++l) {
    std::uint8_t* line = first + l * next;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
      const bool dark = i < length && line[i * across] < 128;
      if (dark) continue;
      if (i - start > kLongestStroke)
        for (std::size_t k = start; k < i; ++k) line[k * across] = 255;
      start = i + 1;
    }
  }
}

}  // namespace

bool has_large_dark_areas(const GrayView& picture) {
  std::uint64_t seen = 0, dark = 0;
  for (std::uint32_t y = 0; y < picture.height; y += 4) {
    const std::uint8_t* row = picture.row(y);
    for (std::uint32_t x = 0; x < picture.width; x += 4) {
      ++seen;
      dark += row[x] < kDarkLevel;
    }
  }
  return seen > 0 && dark * 4 >= seen;
}

PixelBlock normalise_local_contrast(const GrayView& picture) {
  PixelBlock out;
  out.w = picture.width;
  out.h = picture.height;
  out.channels = 1;
  if (picture.width == 0 || picture.height == 0) return out;
  // The grounds are taken from the smoothed picture, the strokes from the picture
  // itself: grain then stands out from the ground by a few levels only, strokes by
  // their whole contrast.
  const std::vector<std::uint8_t> pixels = smoothed(picture);

  // The ground under dark strokes (a closing: the strokes filled in with the light
  // around them) and under light strokes (an opening).
  const std::vector<std::uint8_t> light_ground =
      square_extreme<false>(square_extreme<true>(pixels, picture.width, picture.height, kStrokeRadius), picture.width,
                            picture.height, kStrokeRadius);
  const std::vector<std::uint8_t> dark_ground =
      square_extreme<true>(square_extreme<false>(pixels, picture.width, picture.height, kStrokeRadius), picture.width,
                           picture.height, kStrokeRadius);

  const std::uint32_t columns = (picture.width + kBlock - 1) / kBlock;
  const std::uint32_t rows = (picture.height + kBlock - 1) / kBlock;
  // The levels of the picture itself: smoothing would spread thin strokes into
  // the levels between them and their ground.
  const std::vector<Ground> ground = grounds(picture, columns, rows);

  out.data.resize(pixels.size());
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::size_t at = std::size_t(y) * picture.width;
    const std::uint8_t* row = picture.row(y);
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const Ground& g = ground[std::size_t(y / kBlock) * columns + x / kBlock];
      const int p = row[x];
      const int stands_out_by = g.light ? light_ground[at + x] - p : p - dark_ground[at + x];
      const std::uint32_t stands_out = static_cast<std::uint32_t>(std::max(0, stands_out_by));
      const std::uint32_t floor = std::max(kNoiseFloor, g.range / 5);
      const std::uint32_t above = stands_out > floor ? stands_out - floor : 0;
      // What stands out as far as the neighbourhood's whole contrast goes comes out black.
      const std::uint32_t span = std::max(kMinRange, g.range) - floor;
      out.data[at + x] = static_cast<std::uint8_t>(255 - std::min<std::uint32_t>(255, above * 255 / span));
    }
  }
  // Ruled lines, across and then down (both found before either is cleared, so
  // that a border's corner goes with both its sides).
  std::vector<std::uint8_t> down = out.data;
  clear_long_runs(out.data.data(), picture.height, picture.width, 1, picture.width);
  clear_long_runs(down.data(), picture.width, picture.height, picture.width, 1);
  for (std::size_t i = 0; i < down.size(); ++i) out.data[i] = std::max(out.data[i], down[i]);
  return out;
}

}  // namespace lomarin::picture
