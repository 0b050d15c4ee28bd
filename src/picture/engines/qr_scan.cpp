#include "picture/qr_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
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

// A rectangle of pixels: `w` x `h` from (`x`, `y`).
struct Part {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A side of `length` pixels reduced by `factor` (at least 1).
std::uint32_t reduced_length(std::uint32_t length, double factor) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(length / factor));
}

// The `part` (in its own pixels) of `image` reduced by `factor` (at least 1) on
// each side: each pixel the mean of the pixels its area covers, the same whatever
// part it is made in.
Pixels reduced(const GrayView& image, double factor, Part part) {
  Pixels out{part.w, part.h, std::vector<std::uint8_t>(std::size_t(part.w) * part.h)};
  auto edge = [factor](std::uint32_t i, std::uint32_t limit) {
    return std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(std::lround(i * factor)));
  };
  // The columns each pixel's area covers, worked out once.
  std::vector<std::uint32_t> x0(part.w), x1(part.w), sums(part.w);
  for (std::uint32_t x = 0; x < part.w; ++x) {
    x0[x] = edge(part.x + x, image.width);
    x1[x] = std::max(x0[x] + 1, edge(part.x + x + 1, image.width));
  }
  for (std::uint32_t y = 0; y < part.h; ++y) {
    const std::uint32_t sy0 = edge(part.y + y, image.height);
    const std::uint32_t sy1 = std::max(sy0 + 1, edge(part.y + y + 1, image.height));
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t sy = sy0; sy < sy1; ++sy) {
      const std::uint8_t* row = image.row(sy);
      for (std::uint32_t x = 0; x < part.w; ++x)
        for (std::uint32_t sx = x0[x]; sx < x1[x]; ++sx) sums[x] += row[sx];
    }
    std::uint8_t* out_row = out.data.data() + std::size_t(y) * part.w;
    for (std::uint32_t x = 0; x < part.w; ++x) {
      const std::uint32_t n = (x1[x] - x0[x]) * (sy1 - sy0);
      out_row[x] = static_cast<std::uint8_t>((sums[x] + n / 2) / n);
    }
  }
  return out;
}

// The whole of `image` reduced by `factor` (at least 1).
Pixels reduced(const GrayView& image, double factor) {
  return reduced(image, factor, {0, 0, reduced_length(image.width, factor), reduced_length(image.height, factor)});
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

// Runs `work` on this thread and, on a machine with more than two cores (zbar
// has one of them), on one more at once; returns when both are done, throwing
// what either threw. Without a thread to be had, `work` runs here alone.
void both_threads(const std::function<void()>& work) {
  std::thread other;
  std::exception_ptr other_error;
  if (std::thread::hardware_concurrency() > 2) {
    try {
      other = std::thread([&] {
        try {
          work();
        } catch (...) {
          other_error = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  if (other.joinable()) other.join();
  if (error) std::rethrow_exception(error);
  if (other_error) std::rethrow_exception(other_error);
}

// One size of tiles: `tile` full-size pixels a side, searched in the picture
// reduced by `factor`, with the first `blanked` decoded codes blanked.
struct TileSize {
  std::uint32_t tile = 0;
  double factor = 1;
  std::size_t blanked = 0;
};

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
    // The tiles do not wait for zbar, whose read of a large picture takes longer
    // than ZXing's: its codes are blanked in the tiles searched once it has read
    // them, and once it is done the tiles it could have changed are searched
    // again (with the codes zbar read blanked, those of a grid that neither
    // reader read lie free of their neighbours' marks). zbar has no cancel: one
    // still running at the time is left to run, and what it reads after is
    // dropped.
    whole = whole && search_tiles();
    whole = findings_->wait_for_zbar(stop_by_) && whole;
    whole = whole && search_tiles_again() && search_halved();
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
  // blanking what it reads), with every code read until then blanked: a code of
  // a grid turned, seen at a slant, resampled or grainy, which neither reader
  // finds in the whole picture, lies in some tile without the neighbours whose
  // corner marks hide it. The larger tiles are searched reduced, where a large
  // code's noise is averaged away.
  bool search_tiles() {
    blank_decoded();
    const std::uint32_t longer = std::max(image_.width, image_.height);
    for (double t = kSmallestTile; t < longer; t *= kTileGrowth) {
      if (!time_left()) return false;
      const auto tile = static_cast<std::uint32_t>(t);
      sizes_.push_back({tile, std::max(1.0, static_cast<double>(tile) / kTileSearchSize), blanked_count_});
      if (!search_tiles_of(sizes_.back(), {})) return false;
      blank_decoded();
    }
    return true;
  }

  // Once zbar is done, the tiles of each size again, as they would have been
  // searched had zbar's codes been blanked from the start: those over a code
  // zbar read that was not blanked in them, or over one read since this began.
  // A tile over none of these holds the same pixels as when it was searched.
  bool search_tiles_again() {
    blank_decoded();
    const std::size_t first_new = decoded_.size();
    for (const TileSize& size : sizes_) {
      if (!time_left()) return false;
      std::vector<qr::Box> changed;
      for (std::size_t i = size.blanked; i < decoded_.size(); ++i)
        if (decoded_[i].by_zbar || i >= first_new) changed.push_back(decoded_[i].box);
      if (changed.empty()) continue;
      if (!search_tiles_of(size, changed)) return false;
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
    decoded_.insert(decoded_.end(), reads.begin(), reads.end());
  }

  GrayView current() const { return blanked_.data.empty() ? image_ : blanked_.view(); }

  // Every tile of `size` in the picture reduced by its factor, half a tile
  // apart, the last of a row or column against the edge; or, when `over` is not
  // empty, only the tiles that meet one of its boxes (full-size pixels).
  bool search_tiles_of(const TileSize& size, const std::vector<qr::Box>& over) {
    const double factor = size.factor;
    const auto scale = static_cast<float>(factor);
    const auto side = static_cast<std::uint32_t>(std::lround(size.tile / factor));
    const GrayView full = current();
    const std::uint32_t width = factor > 1.0 ? reduced_length(full.width, factor) : full.width;
    const std::uint32_t height = factor > 1.0 ? reduced_length(full.height, factor) : full.height;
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
    // The tiles to search (in the reduced picture's pixels), and the part of it
    // they cover, from (x0, y0) to (x1, y1): only that part is reduced.
    std::vector<Part> tiles;
    std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    // A blanked code changes the pixels up to two full-size pixels past its box
    // and, reduced, the pixel that takes them in.
    const float margin = 2 + 2 * scale;
    const auto meets = [&](const Part& t, const qr::Box& b) {
      return b.x0 - margin < static_cast<float>(t.x + t.w) * scale && b.x1 + margin > static_cast<float>(t.x) * scale &&
             b.y0 - margin < static_cast<float>(t.y + t.h) * scale && b.y1 + margin > static_cast<float>(t.y) * scale;
    };
    for (const std::uint32_t ty : starts(height)) {
      for (const std::uint32_t tx : starts(width)) {
        const Part t{tx, ty, std::min(side, width - tx), std::min(side, height - ty)};
        if (!over.empty() && std::none_of(over.begin(), over.end(), [&](const qr::Box& b) { return meets(t, b); }))
          continue;
        tiles.push_back(t);
        x0 = std::min(x0, t.x), y0 = std::min(y0, t.y), x1 = std::max(x1, t.x + t.w), y1 = std::max(y1, t.y + t.h);
      }
    }
    if (tiles.empty()) return true;
    const Pixels scaled = factor > 1.0 ? reduced(full, factor, {x0, y0, x1 - x0, y1 - y0}) : Pixels{};
    const GrayView picture = factor > 1.0 ? scaled.view() : GrayView{x1 - x0, y1 - y0, full.row(y0) + x0, full.stride};
    // The tiles of one size are cut from one copy and each searched alone, so
    // two threads share them, each taking the next tile not taken.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    both_threads([&] {
      for (std::size_t i = next++; i < tiles.size() && !stopped; i = next++) {
        if (!time_left() || !search_tile(picture, tiles[i], x0, y0, scale)) stopped = true;
      }
    });
    return !stopped;
  }

  // The tile `t` of `picture` (the part from (`x0`, `y0`) of the full-size
  // picture reduced by `scale`), searched again after blanking what it reads;
  // false when the time ran out before its last search.
  bool search_tile(const GrayView& picture, const Part& t, std::uint32_t x0, std::uint32_t y0, float scale) {
    Pixels tile{t.w, t.h, std::vector<std::uint8_t>(std::size_t(t.w) * t.h)};
    for (std::uint32_t y = 0; y < t.h; ++y)
      std::copy_n(picture.row(t.y - y0 + y) + (t.x - x0), t.w,
                  tile.data.begin() + std::ptrdiff_t(std::size_t(y) * t.w));
    const float dx = static_cast<float>(t.x) * scale, dy = static_cast<float>(t.y) * scale;
    for (int round = 0; round < kMaxRounds; ++round) {
      const std::vector<Read> reads = qr::read_with_zxing(tile.view(), false, scale, {dx, dy});
      findings_->keep(reads);
      // A code read again here was hiding others as much as a new one.
      if (reads.empty()) break;
      for (const Read& r : reads) blank(tile, r, scale, dx, dy);
      if (round + 1 < kMaxRounds && !time_left()) return false;
    }
    return true;
  }

  GrayView image_;
  Clock::time_point stop_by_;
  std::shared_ptr<Findings> findings_;
  Pixels blanked_;                 // the picture with the codes read so far painted white
  std::size_t blanked_count_ = 0;  // how many of the decoded codes are blanked in it
  std::vector<Read> decoded_;      // those codes, in the order they were read
  std::vector<TileSize> sizes_;    // the tile sizes searched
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
