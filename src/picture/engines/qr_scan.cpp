#include "picture/qr_scan.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include <ReadBarcode.h>

#include "core/utf8_text.hpp"

namespace lomarin::picture {

namespace {

// The codes of one pass over `image`, their boxes as fractions of its size.
std::vector<QrCode> one_pass(const GrayView& image) {
  const ZXing::ImageView view(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height),
                              ZXing::ImageFormat::Lum, static_cast<int>(image.stride));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode)
      .setTryHarder(true)
      .setTryRotate(true)
      .setTryDownscale(false)
      .setReturnErrors(true);
  const ZXing::Results results = ZXing::ReadBarcodes(view, hints);

  std::vector<QrCode> out;
  const auto w = static_cast<float>(image.width);
  const auto h = static_cast<float>(image.height);
  for (const ZXing::Result& r : results) {
    std::string text;
    if (r.isValid()) {
      const auto& bytes = r.bytes();
      const std::string_view payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (is_valid_utf8(payload)) text = std::string(cut_characters(payload, 80));
    }
    const auto& q = r.position();
    int x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (int i = 1; i < 4; ++i) {
      x0 = std::min(x0, q[i].x);
      x1 = std::max(x1, q[i].x);
      y0 = std::min(y0, q[i].y);
      y1 = std::max(y1, q[i].y);
    }
    out.push_back({Region{static_cast<float>(x0) / w, static_cast<float>(y0) / h,
                          (static_cast<float>(x1) - static_cast<float>(x0)) / w,
                          (static_cast<float>(y1) - static_cast<float>(y0)) / h},
                   std::move(text)});
  }
  return out;
}

// Each 2 x 2 block's mean, rounded.
std::vector<std::uint8_t> halved(const GrayView& image, std::uint32_t& w, std::uint32_t& h) {
  w = image.width / 2;
  h = image.height / 2;
  std::vector<std::uint8_t> out(std::size_t(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* a = image.row(2 * y);
    const std::uint8_t* b = image.row(2 * y + 1);
    for (std::uint32_t x = 0; x < w; ++x)
      out[std::size_t(y) * w + x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
  }
  return out;
}

bool overlaps(const Region& a, const Region& b) {
  const float cx = a.x + a.w / 2, cy = a.y + a.h / 2;
  return cx >= b.x && cx <= b.x + b.w && cy >= b.y && cy <= b.y + b.h;
}

constexpr std::uint32_t kHalvedPassMinSide = 500;

}  // namespace

bool read_qr_codes(const GrayView& image, const std::function<void(const QrCode&)>& found) {
  if (image.width == 0 || image.height == 0) return true;
  try {
    const std::vector<QrCode> full = one_pass(image);
    for (const QrCode& c : full) found(c);
    if (std::min(image.width, image.height) < kHalvedPassMinSide) return true;
    std::uint32_t w = 0, h = 0;
    const std::vector<std::uint8_t> small = halved(image, w, h);
    for (const QrCode& c : one_pass(GrayView{w, h, small.data(), w})) {
      if (std::none_of(full.begin(), full.end(), [&](const QrCode& f) { return overlaps(c.box, f.box); })) found(c);
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the step is cut short
  } catch (...) {  // the reader's own failure: the codes were not searched
    return false;
  }
}

}  // namespace lomarin::picture
