#include "picture/text_angle.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lomarin::picture {

namespace {

// The reduced copy's longer side: lines of text from a few pixels tall still
// show, and the estimate's cost does not grow with the picture.
constexpr std::uint32_t kEstimateSide = 1024;
// The local mean a pixel is compared with: a window of this radius.
constexpr int kMeanRadius = 12;
// A pixel this much darker (or lighter) than its local mean is ink.
constexpr int kInkContrast = 20;
// Marks of these heights (reduced copy's pixels) may be characters; larger ones
// are shapes of the scene, smaller ones grain.
constexpr int kLeastMarkHeight = 3;
constexpr int kMostMarkHeight = 64;
constexpr int kMostMarkWidth = 256;
// Fewer centres than this make no line.
constexpr std::size_t kLeastCentres = 24;
// How clearly centres must line up to count as lines of text (see LineAngle).
constexpr float kClearLines = 2.0f;
constexpr float kCoarseStep = 0.5f;
constexpr float kFineStep = 0.1f;
// Turned readings this close to each other read the same lines.
constexpr float kDistinctTurn = 3.0f;

struct Reduced {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
};

// Each pixel of the copy the mean of a k × k block (k the smallest whole factor
// that brings the longer side within kEstimateSide); a remainder of fewer than
// k pixels at the right and bottom is left out.
Reduced reduce(const GrayView& picture) {
  const std::uint32_t longer = std::max(picture.width, picture.height);
  const std::uint32_t k = (longer + kEstimateSide - 1) / kEstimateSide;
  Reduced out;
  out.w = picture.width / k;
  out.h = picture.height / k;
  out.pixels.assign(std::size_t(out.w) * out.h, 0);
  std::vector<std::uint32_t> sums(out.w);
  for (std::uint32_t y = 0; y < out.h; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t dy = 0; dy < k; ++dy) {
      const std::uint8_t* row = picture.row(y * k + dy);
      for (std::uint32_t x = 0; x < out.w; ++x)
        for (std::uint32_t dx = 0; dx < k; ++dx) sums[x] += row[x * k + dx];
    }
    for (std::uint32_t x = 0; x < out.w; ++x) out.pixels[std::size_t(y) * out.w + x] = std::uint8_t(sums[x] / (k * k));
  }
  return out;
}

// 1 for a pixel darker than its surroundings by kInkContrast, 2 for one
// lighter, else 0.
std::vector<std::uint8_t> ink(const Reduced& r) {
  const std::size_t w = r.w, h = r.h;
  std::vector<std::uint32_t> integral((w + 1) * (h + 1), 0);
  for (std::size_t y = 0; y < h; ++y) {
    std::uint32_t run = 0;
    for (std::size_t x = 0; x < w; ++x) {
      run += r.pixels[y * w + x];
      integral[(y + 1) * (w + 1) + x + 1] = integral[y * (w + 1) + x + 1] + run;
    }
  }
  std::vector<std::uint8_t> out(w * h, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t y0 = y >= std::size_t(kMeanRadius) ? y - kMeanRadius : 0;
    const std::size_t y1 = std::min(h, y + kMeanRadius + 1);
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t x0 = x >= std::size_t(kMeanRadius) ? x - kMeanRadius : 0;
      const std::size_t x1 = std::min(w, x + kMeanRadius + 1);
      const std::uint32_t sum = integral[y1 * (w + 1) + x1] - integral[y0 * (w + 1) + x1] -
                                integral[y1 * (w + 1) + x0] + integral[y0 * (w + 1) + x0];
      const int mean = int(sum / std::uint32_t((y1 - y0) * (x1 - x0)));
      const int v = r.pixels[y * w + x];
      out[y * w + x] = v + kInkContrast < mean ? 1 : v > mean + kInkContrast ? 2 : 0;
    }
  }
  return out;
}

// How many of the chosen centres share a row with each of them, on average, when
// they are projected across lines falling `degrees`: the sum of the squared row
// counts over the number of centres. `rows` is room the caller keeps.
float projection_score(const MarkCentres& c, const std::vector<std::size_t>& chosen, float degrees,
                       std::vector<std::uint32_t>& rows) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double s = std::sin(a), co = std::cos(a);
  // -x sin a lies within ±width, y cos a within [0, height].
  const double offset = double(c.width) + 1.0;
  const std::size_t n_rows = std::size_t((2.0 * c.width + c.height + 2.0) / c.row_height) + 2;
  rows.assign(n_rows, 0);
  for (std::size_t i : chosen) {
    const double p = (-double(c.x[i]) * s + double(c.y[i]) * co + offset) / c.row_height;
    rows[std::min(n_rows - 1, std::size_t(std::max(0.0, p)))] += 1;
  }
  double sum = 0;
  for (std::uint32_t n : rows) sum += double(n) * n;
  return float(sum / double(chosen.size()));
}

}  // namespace

MarkCentres mark_centres(const GrayView& picture) {
  MarkCentres out;
  if (picture.width == 0 || picture.height == 0) return out;
  const Reduced r = reduce(picture);
  out.width = r.w;
  out.height = r.h;
  if (r.w < 2 * kLeastMarkHeight || r.h < 2 * kLeastMarkHeight) return out;
  std::vector<std::uint8_t> marks = ink(r);
  // Each 8-connected mark of one kind, taken out of `marks` as it is walked.
  std::vector<std::uint32_t> stack;
  std::vector<int> heights;
  const std::int64_t w = r.w, h = r.h;
  for (std::int64_t start = 0; start < w * h; ++start) {
    const std::uint8_t kind = marks[std::size_t(start)];
    if (kind == 0) continue;
    std::int64_t x0 = start % w, x1 = x0, y0 = start / w, y1 = y0;
    marks[std::size_t(start)] = 0;
    stack.assign(1, std::uint32_t(start));
    while (!stack.empty()) {
      const std::int64_t at = stack.back();
      stack.pop_back();
      const std::int64_t x = at % w, y = at / w;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      for (std::int64_t ny = std::max<std::int64_t>(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
        for (std::int64_t nx = std::max<std::int64_t>(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
          std::uint8_t& m = marks[std::size_t(ny * w + nx)];
          if (m != kind) continue;
          m = 0;
          stack.push_back(std::uint32_t(ny * w + nx));
        }
    }
    const int mh = int(y1 - y0 + 1), mw = int(x1 - x0 + 1);
    if (mh < kLeastMarkHeight || mh > kMostMarkHeight || mw > kMostMarkWidth) continue;
    out.x.push_back(float(x0 + x1 + 1) / 2);
    out.y.push_back(float(y0 + y1 + 1) / 2);
    heights.push_back(mh);
  }
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    out.row_height = std::max(1.0f, float(heights[heights.size() / 2]) / 4);
  }
  return out;
}

LineAngle line_angle(const MarkCentres& c, float x0, float y0, float x1, float y1) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < c.x.size(); ++i)
    if (c.x[i] >= x0 && c.x[i] < x1 && c.y[i] >= y0 && c.y[i] < y1) chosen.push_back(i);
  if (chosen.size() < kLeastCentres) return {};
  std::vector<std::uint32_t> rows;
  float best = 0, best_score = -1, total = 0;
  int steps = 0;
  for (float a = -kMaxTextAngle; a <= kMaxTextAngle + kCoarseStep / 2; a += kCoarseStep, ++steps) {
    const float score = projection_score(c, chosen, a, rows);
    total += score;
    if (score > best_score) best_score = score, best = a;
  }
  const float coarse = best;
  for (float a = coarse - kCoarseStep; a <= coarse + kCoarseStep + kFineStep / 2; a += kFineStep) {
    if (std::fabs(a) > kMaxTextAngle + kFineStep / 2) continue;
    const float score = projection_score(c, chosen, a, rows);
    if (score > best_score) best_score = score, best = a;
  }
  return {best, best_score / (total / float(steps))};
}

std::vector<float> straightening_turns(const GrayView& picture) { return plan_straightening(picture).turns; }

Straightening plan_straightening(const GrayView& picture) {
  const MarkCentres c = mark_centres(picture);
  std::vector<LineAngle> groups;
  const float w = float(c.width), h = float(c.height);
  groups.push_back(line_angle(c, 0, 0, w, h));
  for (int third = 0; third < 3; ++third) groups.push_back(line_angle(c, 0, h * third / 3, w, h * (third + 1) / 3));
  Straightening out;
  std::vector<float>& turns = out.turns;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const LineAngle& g = groups[i];
    if (turns.size() == kMaxTurns) break;
    if (g.clarity < kClearLines || std::fabs(g.degrees) < kLeastTurn) continue;
    const bool distinct =
        std::all_of(turns.begin(), turns.end(), [&](float t) { return std::fabs(-t - g.degrees) >= kDistinctTurn; });
    if (!distinct) continue;
    if (i == 0) out.whole_picture = true;
    turns.push_back(-g.degrees);
  }
  // The whole picture's angle may be that of one group of its lines alone (the
  // clearest slant of a page seen in perspective): it is the lines' as a whole
  // only where every third with lines of its own has them at that angle too.
  if (out.whole_picture) {
    out.whole_picture = std::all_of(groups.begin() + 1, groups.end(), [&](const LineAngle& g) {
      return g.clarity < kClearLines || std::fabs(g.degrees - groups[0].degrees) < kDistinctTurn;
    });
  }
  return out;
}

}  // namespace lomarin::picture
