#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <zbar.h>

#include "picture/engines/qr_readers.hpp"

// Apart from the ZXing reader: zbar's C++ headers, which zbar.h brings in, do not
// build beside ZXing's.
namespace lomarin::picture::qr {

namespace {

struct ZbarScannerDeleter {
  void operator()(zbar::zbar_image_scanner_t* p) const { zbar::zbar_image_scanner_destroy(p); }
};
struct ZbarImageDeleter {
  void operator()(zbar::zbar_image_t* p) const { zbar::zbar_image_destroy(p); }
};

}  // namespace

std::vector<Read> read_with_zbar(const GrayView& image) {
  // zbar takes its grey pixels without gaps between rows.
  std::vector<std::uint8_t> packed;
  const std::uint8_t* pixels = image.pixels;
  if (image.stride != image.width) {
    packed.resize(std::size_t(image.width) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
      std::copy_n(image.row(y), image.width, packed.begin() + std::ptrdiff_t(std::size_t(y) * image.width));
    pixels = packed.data();
  }
  const std::unique_ptr<zbar::zbar_image_scanner_t, ZbarScannerDeleter> scanner(zbar::zbar_image_scanner_create());
  const std::unique_ptr<zbar::zbar_image_t, ZbarImageDeleter> picture(zbar::zbar_image_create());
  if (!scanner || !picture) throw std::runtime_error("zbar could not be set up");
  // Every symbology off, then QR codes on, their payload as raw bytes.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::zbar_image_set_format(picture.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(picture.get(), image.width, image.height);
  zbar::zbar_image_set_data(picture.get(), pixels, std::size_t(image.width) * image.height, nullptr);
  if (zbar::zbar_scan_image(scanner.get(), picture.get()) < 0) throw std::runtime_error("zbar failed");
  std::vector<Read> out;
  for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(picture.get()); s; s = zbar::zbar_symbol_next(s)) {
    if (zbar::zbar_symbol_get_type(s) != zbar::ZBAR_QRCODE) continue;
    // zbar locates a code by its four corners; should it give another number of
    // points, the corners of the box around them (the whole picture for none).
    const unsigned points = zbar::zbar_symbol_get_loc_size(s);
    Box box{0, 0, static_cast<float>(image.width), static_cast<float>(image.height)};
    for (unsigned i = 0; i < points; ++i) {
      const auto x = static_cast<float>(zbar::zbar_symbol_get_loc_x(s, i));
      const auto y = static_cast<float>(zbar::zbar_symbol_get_loc_y(s, i));
      box = i == 0 ? Box{x, y, x, y}
                   : Box{std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
    Point corners[4] = {{box.x0, box.y0}, {box.x0, box.y1}, {box.x1, box.y1}, {box.x1, box.y0}};
    if (points == 4) {
      for (unsigned i = 0; i < 4; ++i)
        corners[i] = {static_cast<float>(zbar::zbar_symbol_get_loc_x(s, i)),
                      static_cast<float>(zbar::zbar_symbol_get_loc_y(s, i))};
    }
    Read read = read_at(corners);
    read.decoded = true;
    read.by_zbar = true;
    read.text = payload_text(std::string_view(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s)));
    out.push_back(std::move(read));
  }
  return out;
}

}  // namespace lomarin::picture::qr
