#include "picture/qr_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <ReadBarcode.h>

#include "core/utf8_text.hpp"

namespace lomarin::picture {

namespace {

using Clock = std::chrono::steady_clock;

// Grey pixels owned here, `w` bytes a row.
struct Pixels {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<std::uint8_t> data;
  GrayView view() const { return {w, h, data.data(), w}; }
};

// A box in pixels of the full-size picture.
struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Two boxes of the same code: the centre of either lies in the other.
bool same_place(const Box& a, const Box& b) {
  return b.holds((a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2) || a.holds((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
}

struct Point {
  float x = 0, y = 0;
};

struct Read {
  Box box;
  Point corners[4];  // the code's corners, in order around it
  bool decoded = false;
  std::string text;
};

// One search of `image` by the reader; boxes are scaled by `scale` and moved by
// (`dx`, `dy`) into the full-size picture's pixels. Grids that could not be
// decoded are given only when `with_unread`.
std::vector<Read> search(const GrayView& image, bool with_unread, float scale = 1, float dx = 0, float dy = 0) {
  const ZXing::ImageView view(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height),
                              ZXing::ImageFormat::Lum, static_cast<int>(image.stride));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode)
      .setTryHarder(true)
      .setTryRotate(true)
      .setTryDownscale(false)
      .setReturnErrors(with_unread);
  std::vector<Read> out;
  for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
    Read read;
    read.decoded = r.isValid();
    if (read.decoded) {
      const auto& bytes = r.bytes();
      const std::string_view payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (is_valid_utf8(payload)) read.text = std::string(cut_characters(payload, 80));
    }
    const auto& q = r.position();
    int x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (int i = 1; i < 4; ++i) {
      x0 = std::min(x0, q[i].x);
      x1 = std::max(x1, q[i].x);
      y0 = std::min(y0, q[i].y);
      y1 = std::max(y1, q[i].y);
    }
    read.box = {dx + static_cast<float>(x0) * scale, dy + static_cast<float>(y0) * scale,
                dx + static_cast<float>(x1) * scale, dy + static_cast<float>(y1) * scale};
    for (int i = 0; i < 4; ++i)
      read.corners[i] = {dx + static_cast<float>(q[i].x) * scale, dy + static_cast<float>(q[i].y) * scale};
    out.push_back(std::move(read));
  }
  return out;
}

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
// A tile or the whole picture is searched again after blanking what it read at
// most this many times.
constexpr int kMaxRounds = 8;
// No more codes are kept: past this the picture is a sheet of codes, and this
// many findings say so.
constexpr std::size_t kMaxCodes = 1024;

class Search {
 public:
  Search(const GrayView& image, Clock::time_point stop_by, const std::function<void(const QrCode&)>& found)
      : image_(image), stop_by_(stop_by), found_(found) {}

  QrSearch run() {
    const bool whole = run_searches();
    for (const Read& r : unread_) {
      if (std::none_of(read_.begin(), read_.end(), [&](const Read& k) { return same_place(r.box, k.box); }))
        give(r);
    }
    return whole ? QrSearch::kWhole : QrSearch::kCutShort;
  }

 private:
  bool time_left() const { return Clock::now() < stop_by_ && read_.size() + unread_.size() < kMaxCodes; }

  // Keeps what one search read; true when it read a code not read before.
  bool keep(const std::vector<Read>& reads) {
    bool any_new = false;
    for (const Read& r : reads) {
      if (!r.decoded) {
        if (std::none_of(unread_.begin(), unread_.end(), [&](const Read& k) { return same_place(r.box, k.box); }))
          unread_.push_back(r);
        continue;
      }
      if (std::any_of(read_.begin(), read_.end(),
                      [&](const Read& k) { return k.text == r.text && same_place(r.box, k.box); }))
        continue;
      read_.push_back(r);
      give(r);
      any_new = true;
    }
    return any_new;
  }

  void give(const Read& r) const {
    const auto w = static_cast<float>(image_.width);
    const auto h = static_cast<float>(image_.height);
    found_({Region{r.box.x0 / w, r.box.y0 / h, (r.box.x1 - r.box.x0) / w, (r.box.y1 - r.box.y0) / h}, r.text});
  }

  // Blanks in `blanked_` (made on the first need) every code read since the last call.
  void blank_new_reads() {
    if (blanked_count_ == read_.size()) return;
    if (blanked_.data.empty()) blanked_ = copy_of(image_);
    for (; blanked_count_ < read_.size(); ++blanked_count_) blank(blanked_, read_[blanked_count_]);
  }

  GrayView current() const { return blanked_.data.empty() ? image_ : blanked_.view(); }

  bool run_searches() {
    // 1. The whole picture, again after blanking while something new is read.
    for (int round = 0; round < kMaxRounds; ++round) {
      if (round > 0 && !time_left()) return false;
      const bool any_new = keep(search(current(), true));
      if (!any_new) break;
      blank_new_reads();
    }
    // 2. Tiles, smallest first.
    std::vector<std::uint32_t> sizes;
    const std::uint32_t longer = std::max(image_.width, image_.height);
    for (double t = kSmallestTile; t < longer; t *= kTileGrowth) sizes.push_back(static_cast<std::uint32_t>(t));
    for (const std::uint32_t tile : sizes) {
      if (!time_left()) return false;
      const double factor = std::max(1.0, static_cast<double>(tile) / kTileSearchSize);
      const Pixels scaled = factor > 1.0 ? reduced(current(), factor) : Pixels{};
      const GrayView picture = factor > 1.0 ? scaled.view() : current();
      if (!search_tiles(picture, static_cast<std::uint32_t>(std::lround(tile / factor)), static_cast<float>(factor)))
        return false;
      blank_new_reads();
    }
    // 3. The halved copy: after the tiles, which blank the codes of a grid, so that it
    // does not pair their marks again.
    if (image_.width >= 2 && image_.height >= 2) {
      if (!time_left()) return false;
      const Pixels half = reduced(current(), 2.0);
      keep(search(half.view(), true, 2.0f));
      blank_new_reads();
    }
    return true;
  }

  // Every tile of `side` pixels of `picture` (the full-size one reduced by
  // `scale`), half a tile apart, the last of a row or column against the edge.
  bool search_tiles(const GrayView& picture, std::uint32_t side, float scale) {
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
          const std::vector<Read> reads = search(tile.view(), false, scale, dx, dy);
          keep(reads);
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
  const std::function<void(const QrCode&)>& found_;
  std::vector<Read> read_;    // decoded, given at once
  std::vector<Read> unread_;  // not decoded, given at the end
  Pixels blanked_;            // the picture with the codes read so far painted white
  std::size_t blanked_count_ = 0;
};

}  // namespace

QrSearch read_qr_codes(const GrayView& image, std::chrono::milliseconds time_limit,
                       const std::function<void(const QrCode&)>& found) {
  if (image.width == 0 || image.height == 0) return QrSearch::kWhole;
  const Clock::time_point stop_by = Clock::now() + time_limit;
  try {
    return Search(image, stop_by, found).run();
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the step is cut short
  } catch (...) {  // the reader's own failure: the codes were not searched
    return QrSearch::kFailed;
  }
}

}  // namespace lomarin::picture
