#include "picture/engines/qr_readers.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

// Results' text() as UTF-8 (std::string), as the next ZXing gives it anyway.
#define ZX_USE_UTF8
#include <ReadBarcode.h>

#include "core/utf8_text.hpp"

namespace lomarin::picture::qr {

std::string payload_text(std::string_view payload) {
  return is_valid_utf8(payload) ? std::string(cut_characters(payload, 80)) : std::string();
}

Read read_at(const Point (&corners)[4]) {
  Read read;
  read.box = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (int i = 0; i < 4; ++i) {
    read.corners[i] = corners[i];
    read.box.x0 = std::min(read.box.x0, corners[i].x);
    read.box.x1 = std::max(read.box.x1, corners[i].x);
    read.box.y0 = std::min(read.box.y0, corners[i].y);
    read.box.y1 = std::max(read.box.y1, corners[i].y);
  }
  return read;
}

bool same_place(const Box& a, const Box& b) {
  return b.holds((a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2) || a.holds((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
}

bool same_box(const Box& a, const Box& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return false;
  const float shared = w * h;
  const float covered = (a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - shared;
  return 2 * shared >= covered;
}

bool same_code(const Read& a, const Read& b) {
  return (a.text == b.text && same_place(a.box, b.box)) || same_box(a.box, b.box);
}

std::vector<Read> read_with_zxing(const GrayView& image, bool with_unread, float scale, Point offset) {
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
    const auto& q = r.position();
    Point corners[4];
    for (int i = 0; i < 4; ++i)
      corners[i] = {offset.x + static_cast<float>(q[i].x) * scale, offset.y + static_cast<float>(q[i].y) * scale};
    Read read = read_at(corners);
    read.decoded = r.isValid();
    if (read.decoded) {
      // A code that names its character set is read as that set's text; otherwise
      // its bytes as they are.
      const auto& bytes = r.bytes();
      read.text = r.hasECI() ? payload_text(r.text())
                             : payload_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    out.push_back(std::move(read));
  }
  return out;
}

}  // namespace lomarin::picture::qr
