#include "picture/qr_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "picture/engines/qr_findings.hpp"
#include "picture/engines/qr_readers.hpp"

namespace lomarin::picture {

namespace {

using Clock = std::chrono::steady_clock;
using qr::Findings;
using qr::Point;
using qr::Read;

// Grey pixels owned here, `w` bytes a row.
struct Pixels {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<std::uint8_t> data;
  GrayView view() const { return {w, h, data.data(), w}; }
};

// `image` reduced by `factor` (at least 1) on each side: each pixel the mean of the
// pixels its area covers.
Pixels reduced(const GrayView& image, double factor) {
  Pixels out;
  out.w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image.width / factor));
  out.h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image.height / factor));
  out.data.resize(std::size_t(out.w) * out.h);
  auto edge = [factor](std::uint32_t i, std::uint32_t limit) {
    return std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(std::lround(i * factor)));
  };
  std::vector<std::uint32_t> sums(out.w);
  for (std::uint32_t y = 0; y < out.h; ++y) {
    const std::uint32_t sy0 = edge(y, image.height), sy1 = std::max(sy0 + 1, edge(y + 1, image.height));
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t sy = sy0; sy < sy1; ++sy) {
      const std::uint8_t* row = image.row(sy);
      for (std::uint32_t x = 0; x < out.w; ++x) {
        const std::uint32_t sx0 = edge(x, image.width), sx1 = std::max(sx0 + 1, edge(x + 1, image.width));
        for (std::uint32_t sx = sx0; sx < sx1; ++sx) sums[x] += row[sx];
      }
    }
    for (std::uint32_t x = 0; x < out.w; ++x) {
      const std::uint32_t sx0 = edge(x, image.width), sx1 = std::max(sx0 + 1, edge(x + 1, image.width));
      const std::uint32_t n = (sx1 - sx0) * (sy1 - sy0);
      out.data[std::size_t(y) * out.w + x] = static_cast<std::uint8_t>((sums[x] + n / 2) / n);
    }
  }
  return out;
}

// Whether (`x`, `y`) lies inside the quadrilateral `c` (either way round), or
// within `margin` pixels of it.
bool inside(const Point (&c)[4], float x, float y, float margin) {
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const Point a = c[i], b = c[(i + 1) % 4];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float length = std::hypot(ex, ey);
    if (length == 0) continue;
    // Distance from the edge's line, positive on its left.
    const float d = (ex * (y - a.y) - ey * (x - a.x)) / length;
    if (d > margin) sign |= 1;
    if (d < -margin) sign |= 2;
  }
  return sign != 3;
}

// Paints the code `r` read (full-size pixels) white in `image`, the full-size
// picture reduced by `scale` of which it shows the part from (`dx`, `dy`): only
// the code itself (and a pixel around it), not the rest of its box, where another
// code may lie beside a turned one.
void blank(Pixels& image, const Read& r, float scale = 1, float dx = 0, float dy = 0) {
  const auto clamp = [](float v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  Point c[4];
  for (int i = 0; i < 4; ++i) c[i] = {(r.corners[i].x - dx) / scale, (r.corners[i].y - dy) / scale};
  const std::uint32_t x0 = clamp(std::floor((r.box.x0 - dx) / scale) - 1, image.w);
  const std::uint32_t x1 = clamp(std::ceil((r.box.x1 - dx) / scale) + 2, image.w);
  const std::uint32_t y0 = clamp(std::floor((r.box.y0 - dy) / scale) - 1, image.h);
  const std::uint32_t y1 = clamp(std::ceil((r.box.y1 - dy) / scale) + 2, image.h);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* row = image.data.data() + std::size_t(y) * image.w;
    for (std::uint32_t x = x0; x < x1; ++x)
      if (inside(c, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 1.5f)) row[x] = 255;
  }
}

Pixels copy_of(const GrayView& image) {
  Pixels out{image.width, image.height, std::vector<std::uint8_t>(std::size_t(image.width) * image.height)};
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::copy_n(image.row(y), image.width, out.data.begin() + std::ptrdiff_t(std::size_t(y) * image.width));
  return out;
}

// The smallest tile, the largest size a tile is searched at, and how much larger
// each tile size is than the next.
constexpr std::uint32_t kSmallestTile = 384;
constexpr std::uint32_t kTileSearchSize = 512;
constexpr double kTileGrowth = 1.5;
// The whole picture (or a tile) is searched again after blanking what it read at
// most this many times.
constexpr int kMaxRounds = 8;

class Search {
 public:
  Search(const GrayView& image, Clock::time_point stop_by, std::shared_ptr<Findings> findings)
      : image_(image), stop_by_(stop_by), findings_(std::move(findings)) {}
  // However the search ended, nothing is given after it.
  ~Search() { findings_->close(false); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  QrSearch run() {
    start_zbar();
    bool whole = search_whole();
    // The tiles wait for zbar: with the codes it read blanked, those of a grid
    // that neither reader read lie free of their neighbours' marks. zbar has no
    // cancel: one still running at the time is left to run, and what it reads
    // after is dropped.
    whole = findings_->wait_for_zbar(stop_by_) && whole;
    whole = whole && search_tiles() && search_halved();
    findings_->close(true);
    return whole ? QrSearch::kWhole : QrSearch::kCutShort;
  }

 private:
  bool time_left() const { return Clock::now() < stop_by_ && !findings_->full(); }

  // zbar reads its own copy of the picture on a thread of its own, which may
  // outlive this search (and the caller's pixels) when it runs past the time.
  void start_zbar() {
    std::thread([findings = findings_, copy = copy_of(image_)] {
      std::exception_ptr error;
      try {
        findings->keep(qr::read_with_zbar(copy.view()));
      } catch (...) {
        error = std::current_exception();
      }
      findings->zbar_ended(error);
    }).detach();
  }

  // ZXing over the whole picture at full resolution, beside zbar; while a search
  // decodes a code, every code read until then (by either reader) is blanked and
  // the picture searched again.
  bool search_whole() {
    for (int round = 0; round < kMaxRounds; ++round) {
      if (round > 0 && !time_left()) return false;
      const std::vector<Read> reads = qr::read_with_zxing(current(), true);
      findings_->keep(reads);
      if (std::none_of(reads.begin(), reads.end(), [](const Read& r) { return r.decoded; })) break;
      blank_decoded();
    }
    return true;
  }

  // Overlapping tiles, smallest first, each searched alone by ZXing (again
  // blanking what it reads), with every code either reader read blanked: a code
  // of a grid turned, seen at a slant, resampled or grainy, which neither reader
  // finds in the whole picture, lies in some tile without the neighbours whose
  // corner marks hide it. The larger tiles are searched reduced, where a large
  // code's noise is averaged away.
  bool search_tiles() {
    blank_decoded();
    std::vector<std::uint32_t> sizes;
    const std::uint32_t longer = std::max(image_.width, image_.height);
    for (double t = kSmallestTile; t < longer; t *= kTileGrowth) sizes.push_back(static_cast<std::uint32_t>(t));
    for (const std::uint32_t tile : sizes) {
      if (!time_left()) return false;
      const double factor = std::max(1.0, static_cast<double>(tile) / kTileSearchSize);
      const Pixels scaled = factor > 1.0 ? reduced(current(), factor) : Pixels{};
      const GrayView picture = factor > 1.0 ? scaled.view() : current();
      if (!search_tiles_of(picture, static_cast<std::uint32_t>(std::lround(tile / factor)),
                           static_cast<float>(factor)))
        return false;
      blank_decoded();
    }
    return true;
  }

  // A copy halved by averaging, with every code read blanked: a code drawn in a
  // fine grain, or beside one, that neither reader reads at full size.
  bool search_halved() {
    if (image_.width < 2 || image_.height < 2) return true;
    if (!time_left()) return false;
    const Pixels half = reduced(current(), 2.0);
    findings_->keep(qr::read_with_zxing(half.view(), true, 2.0f));
    return true;
  }

  // Blanks in `blanked_` (made on the first need) every code either reader
  // decoded that is not blanked yet.
  void blank_decoded() {
    const std::vector<Read> reads = findings_->decoded_from(blanked_count_);
    if (!reads.empty() && blanked_.data.empty()) blanked_ = copy_of(image_);
    for (const Read& r : reads) blank(blanked_, r);
  }

  GrayView current() const { return blanked_.data.empty() ? image_ : blanked_.view(); }

  // Every tile of `side` pixels of `picture` (the full-size one reduced by
  // `scale`), half a tile apart, the last of a row or column against the edge.
  bool search_tiles_of(const GrayView& picture, std::uint32_t side, float scale) {
    const auto starts = [side](std::uint32_t length) {
      std::vector<std::uint32_t> out;
      if (length <= side) return std::vector<std::uint32_t>{0};
      for (std::uint32_t at = 0;; at += side / 2) {
        if (at + side >= length) {
          out.push_back(length - side);
          break;
        }
        out.push_back(at);
      }
      return out;
    };
    for (const std::uint32_t ty : starts(picture.height)) {
      for (const std::uint32_t tx : starts(picture.width)) {
        if (!time_left()) return false;
        const std::uint32_t tw = std::min(side, picture.width - tx), th = std::min(side, picture.height - ty);
        Pixels tile{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * th)};
        for (std::uint32_t y = 0; y < th; ++y)
          std::copy_n(picture.row(ty + y) + tx, tw, tile.data.begin() + std::ptrdiff_t(std::size_t(y) * tw));
        const float dx = static_cast<float>(tx) * scale, dy = static_cast<float>(ty) * scale;
        for (int round = 0; round < kMaxRounds; ++round) {
          const std::vector<Read> reads = qr::read_with_zxing(tile.view(), false, scale, {dx, dy});
          findings_->keep(reads);
          // A code read again here was hiding others as much as a new one.
          if (reads.empty()) break;
          for (const Read& r : reads) blank(tile, r, scale, dx, dy);
          if (round + 1 < kMaxRounds && !time_left()) return false;
        }
      }
    }
    return true;
  }

  GrayView image_;
  Clock::time_point stop_by_;
  std::shared_ptr<Findings> findings_;
  Pixels blanked_;                 // the picture with the codes read so far painted white
  std::size_t blanked_count_ = 0;  // how many of the decoded codes are blanked in it
};

}  // namespace

QrSearch read_qr_codes(const GrayView& image, std::chrono::milliseconds time_limit,
                       const std::function<void(const QrCode&)>& found) {
  if (image.width == 0 || image.height == 0) return QrSearch::kWhole;
  const Clock::time_point stop_by = Clock::now() + time_limit;
  try {
    return Search(image, stop_by, std::make_shared<Findings>(image.width, image.height, found)).run();
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the step is cut short
  } catch (...) {  // a reader's own failure: the codes were not searched
    return QrSearch::kFailed;
  }
}

}  // namespace lomarin::picture
