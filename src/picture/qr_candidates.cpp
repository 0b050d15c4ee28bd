#include "picture/qr_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lomarin::picture {

namespace {

// The local threshold of the QR reader's own binariser: 8 x 8 blocks, each
// block's black point from its mean (or, in a flat block, from its neighbours),
// and each pixel compared with the mean black point of the 5 x 5 blocks around
// its block. Only the thresholds are kept, one byte per block.
constexpr std::uint32_t kBlock = 8;
constexpr int kMinDynamicRange = 24;

class LocalThreshold {
 public:
  explicit LocalThreshold(const GrayView& image) : image_(image) {
    bw_ = (image.width + kBlock - 1) / kBlock;
    bh_ = (image.height + kBlock - 1) / kBlock;
    std::vector<std::uint8_t> black(std::size_t(bw_) * bh_);
    for (std::uint32_t by = 0; by < bh_; ++by) {
      const std::uint32_t y0 = std::min(by * kBlock, image.height - kBlock);
      for (std::uint32_t bx = 0; bx < bw_; ++bx) {
        const std::uint32_t x0 = std::min(bx * kBlock, image.width - kBlock);
        int sum = 0, lo = 255, hi = 0;
        for (std::uint32_t y = 0; y < kBlock; ++y) {
          const std::uint8_t* row = image.row(y0 + y) + x0;
          for (std::uint32_t x = 0; x < kBlock; ++x) {
            sum += row[x];
            lo = std::min<int>(lo, row[x]);
            hi = std::max<int>(hi, row[x]);
          }
        }
        int average = sum / int(kBlock * kBlock);
        if (hi - lo <= kMinDynamicRange) {
          average = lo / 2;
          if (by > 0 && bx > 0) {
            const int neighbours = (black[std::size_t(by - 1) * bw_ + bx] + 2 * black[std::size_t(by) * bw_ + bx - 1] +
                                    black[std::size_t(by - 1) * bw_ + bx - 1]) / 4;
            if (lo < neighbours) average = neighbours;
          }
        }
        black[std::size_t(by) * bw_ + bx] = static_cast<std::uint8_t>(average);
      }
    }
    threshold_.resize(black.size());
    for (std::uint32_t by = 0; by < bh_; ++by) {
      const std::uint32_t cy = std::clamp<std::int64_t>(by, 2, std::int64_t(bh_) - 3);
      for (std::uint32_t bx = 0; bx < bw_; ++bx) {
        const std::uint32_t cx = std::clamp<std::int64_t>(bx, 2, std::int64_t(bw_) - 3);
        int sum = 0, n = 0;
        for (std::int64_t y = std::int64_t(cy) - 2; y <= std::int64_t(cy) + 2; ++y) {
          for (std::int64_t x = std::int64_t(cx) - 2; x <= std::int64_t(cx) + 2; ++x) {
            if (y < 0 || x < 0 || y >= std::int64_t(bh_) || x >= std::int64_t(bw_)) continue;
            sum += black[std::size_t(y) * bw_ + std::size_t(x)];
            ++n;
          }
        }
        threshold_[std::size_t(by) * bw_ + bx] = static_cast<std::uint8_t>(sum / std::max(n, 1));
      }
    }
  }

  bool dark(std::uint32_t x, std::uint32_t y) const {
    return image_.row(y)[x] <= threshold_[std::size_t(y / kBlock) * bw_ + x / kBlock];
  }

 private:
  GrayView image_;
  std::uint32_t bw_ = 0;
  std::uint32_t bh_ = 0;
  std::vector<std::uint8_t> threshold_;
};

// Dark, light, dark, light, dark in the proportions 1:1:3:1:1, with somewhat more
// leeway than the reader allows, so that no mark it would take is missed here.
bool corner_mark_proportions(const std::uint32_t runs[5]) {
  const double total = double(runs[0]) + runs[1] + runs[2] + runs[3] + runs[4];
  if (total < 7) return false;
  const double module = total / 7.0;
  for (int i = 0; i < 5; ++i) {
    const double expected = (i == 2 ? 3.0 : 1.0) * module;
    if (std::abs(double(runs[i]) - expected) > 0.6 * module) return false;
  }
  return true;
}

struct Mark {
  double x;
  double y;
  double size;
};

// The five runs down the column `x` through row `y` (dark there), each walk no
// longer than `reach`; the centre of the middle run in `centre_y`.
bool vertical_mark(const LocalThreshold& t, std::uint32_t height, std::uint32_t x, std::uint32_t y, std::uint32_t reach,
                   double& centre_y, double& size) {
  std::uint32_t runs[5] = {0, 0, 0, 0, 0};
  // Up from y: the middle run's upper part, then light, then dark.
  std::int64_t at = y;
  std::uint32_t walked = 0;
  const auto walk = [&](int step, bool want_dark, std::uint32_t& count) {
    while (at >= 0 && at < std::int64_t(height) && walked <= reach && t.dark(x, std::uint32_t(at)) == want_dark) {
      ++count;
      at += step;
      ++walked;
    }
  };
  std::uint32_t up = 0;
  walk(-1, true, up);
  walk(-1, false, runs[1]);
  walk(-1, true, runs[0]);
  const std::int64_t top_of_middle = std::int64_t(y) - up + 1;
  at = std::int64_t(y) + 1;
  std::uint32_t down = 0;
  walk(1, true, down);
  walk(1, false, runs[3]);
  walk(1, true, runs[4]);
  runs[2] = up + down;
  if (walked > reach) return false;
  if (!corner_mark_proportions(runs)) return false;
  centre_y = double(top_of_middle) + runs[2] / 2.0;
  size = double(runs[0]) + runs[1] + runs[2] + runs[3] + runs[4];
  return true;
}

}  // namespace

std::size_t count_finder_marks(const GrayView& image, std::size_t stop_after) {
  if (image.width < kBlock || image.height < kBlock || !image.pixels) return 0;
  const LocalThreshold t(image);
  std::vector<Mark> found;
  std::vector<std::uint32_t> runs;  // lengths along one row, the first one dark or light as `first_dark`
  for (std::uint32_t y = 2; y < image.height; y += 3) {
    runs.clear();
    bool first_dark = t.dark(0, y);
    bool current = first_dark;
    std::uint32_t length = 0;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool d = t.dark(x, y);
      if (d == current) {
        ++length;
      } else {
        runs.push_back(length);
        current = d;
        length = 1;
      }
    }
    runs.push_back(length);

    std::uint32_t start = 0;  // pixels before run i
    for (std::size_t i = 0; i + 5 <= runs.size(); start += runs[i], ++i) {
      const bool dark_run = ((i % 2) == 0) == first_dark;
      if (!dark_run || !corner_mark_proportions(&runs[i])) continue;
      const std::uint32_t width = runs[i] + runs[i + 1] + runs[i + 2] + runs[i + 3] + runs[i + 4];
      const std::uint32_t cx = start + runs[i] + runs[i + 1] + runs[i + 2] / 2;
      const auto inside_found = std::any_of(found.begin(), found.end(), [&](const Mark& m) {
        return std::hypot(m.x - cx, m.y - (y + 0.5)) < m.size / 2;
      });
      if (inside_found) continue;
      double cy = 0, height = 0;
      if (!vertical_mark(t, image.height, cx, y, 3 * width, cy, height)) continue;
      if (height > 2.0 * width || width > 2.0 * height) continue;
      found.push_back({double(cx), cy, std::max<double>(width, height)});
      if (found.size() > stop_after) return found.size();
    }
  }
  return found.size();
}

}  // namespace lomarin::picture
