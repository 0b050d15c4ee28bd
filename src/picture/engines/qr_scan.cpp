#include "picture/qr_scan.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <ReadBarcode.h>

#include "core/utf8_text.hpp"

namespace lomarin::picture {

std::optional<std::vector<FindingDraft>> qr_findings(const GrayView& image) {
  std::vector<FindingDraft> out;
  if (image.width == 0 || image.height == 0) return out;
  ZXing::Results results;
  try {
    const ZXing::ImageView view(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height),
                                ZXing::ImageFormat::Lum, static_cast<int>(image.stride));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true).setTryRotate(true).setReturnErrors(true);
    results = ZXing::ReadBarcodes(view, hints);
  } catch (...) {  // the reader's own failure (memory): the codes were not searched
    return std::nullopt;
  }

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
    const Region box{static_cast<float>(x0) / w, static_cast<float>(y0) / h,
                          (static_cast<float>(x1) - static_cast<float>(x0)) / w,
                          (static_cast<float>(y1) - static_cast<float>(y0)) / h};
    out.push_back({"qr", text.empty() ? "QR code" : "QR code: " + text,
                   "Anyone can scan it. It may lead to a private link, ticket or account.", "attention", box});
  }
  return out;
}

}  // namespace lomarin::picture
