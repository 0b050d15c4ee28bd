/*
 * Builds grey test pictures for the scanning units. It loads fixture files and reduces them to
 * grey, and it draws patterns from scratch: corner-mark tiles and crosses, sensor noise, random
 * dots, and QR codes drawn straight, module by module, turned, or in grids. All QR drawers encode
 * through ZXing's writer and write pixels through paint, which drops pixels outside the picture.
 * qr_grid and qr_grid_turned size every cell from the first text's code, then place each code by
 * its row and column.
 */
#include "fixture_images.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include <BitMatrix.h>
#include <MultiFormatWriter.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace lomarin::picture::testing {

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(LOMARIN_PICTURE_FIXTURES) / name;
}

GrayImage load_gray(const std::filesystem::path& path) {
  int w = 0, h = 0, channels = 0;
  // Asking for three channels gives RGB bytes whatever the file holds; on failure the null result
  // returns an empty 0 x 0 image.
  unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &channels, 3);
  if (!rgb) return {};
  GrayImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.pixels.resize(std::size_t(w) * h);
  // A weighted sum of red, green and blue whose weights add to 1, plus 0.5 so the cast rounds:
  // pure white gives 255.5, stored as 255.
  for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = static_cast<std::uint8_t>(0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2] + 0.5f);
  // The pixels are already copied, so stb's buffer is released here on the success path.
  stbi_image_free(rgb);
  return out;
}

}  // namespace lomarin::picture::testing

namespace lomarin::picture::testing {

GrayImage corner_mark_tiles(std::uint32_t columns, std::uint32_t rows, std::uint32_t module) {
  // Nine units a tile: the seven-unit mark and one white unit on each side.
  const std::uint32_t tile = 9 * module;
  GrayImage img{columns * tile, rows * tile, std::vector<std::uint8_t>(std::size_t(columns) * tile * rows * tile, 255)};
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // Units within the tile, the mark at units 1 to 7.
      const int u = int((x % tile) / module) - 1;
      const int v = int((y % tile) / module) - 1;
      if (u < 0 || v < 0 || u > 6 || v > 6) continue;
      // The distance in units to the mark's nearest edge; u = 1, v = 4 gives ring 1 (light), and u
      // = v = 3 gives ring 3 (dark centre).
      const int ring = std::min(std::min(u, v), std::min(6 - u, 6 - v));  // 0 outer, 1 light, 2 and 3 centre
      if (ring != 1) img.pixels[std::size_t(y) * img.width + x] = 0;
    }
  }
  return img;
}

GrayImage checkered_corner_mark_tiles(std::uint32_t columns, std::uint32_t rows, std::uint32_t module) {
  GrayImage img = corner_mark_tiles(columns, rows, module);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = (y + 1) % 2; x < img.width; x += 2) img.pixels[std::size_t(y) * img.width + x] = 255;
  return img;
}

GrayImage corner_mark_crosses(std::uint32_t columns, std::uint32_t rows, std::uint32_t module) {
  const std::uint32_t tile = 9 * module;
  GrayImage img{columns * tile, rows * tile, std::vector<std::uint8_t>(std::size_t(columns) * tile * rows * tile, 255)};
  // Units 0 to 6 of the mark across (or down): dark, light, three dark, light, dark.
  const auto dark = [](int t) { return t == 0 || t == 6 || (t >= 2 && t <= 4); };
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const int u = int((x % tile) / module) - 1;
      const int v = int((y % tile) / module) - 1;
      // The bar across covers the three middle unit rows, the bar down the three middle unit
      // columns; where they cross, both are dark.
      const bool across = v >= 2 && v <= 4 && u >= 0 && u <= 6 && dark(u);
      const bool down = u >= 2 && u <= 4 && v >= 0 && v <= 6 && dark(v);
      if (across || down) img.pixels[std::size_t(y) * img.width + x] = 0;
    }
  }
  return img;
}

void add_sensor_noise(GrayImage& img, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> grain(0.0, sigma);
  // Clamping before the cast keeps a dark pixel from wrapping to white and a white one to black.
  for (std::uint8_t& p : img.pixels) p = static_cast<std::uint8_t>(std::clamp(p + grain(random) + 0.5, 0.0, 255.0));
}

GrayImage random_dots(std::uint32_t width, std::uint32_t height, unsigned percent, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<unsigned> draw(0, 99);
  GrayImage img{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
  // Draws run 0 to 99, so percent 0 leaves all white and 100 makes all black.
  for (std::uint8_t& p : img.pixels) p = draw(random) < percent ? 0 : 255;
  return img;
}

namespace {

void paint(GrayImage& img, int x, int y, std::uint8_t value) {
  // Signed coordinates let callers place a code partly off the picture; only pixels inside are
  // written.
  if (x >= 0 && y >= 0 && x < int(img.width) && y < int(img.height)) img.pixels[std::size_t(y) * img.width + x] = value;
}

}  // namespace

void draw_qr(GrayImage& img, const std::wstring& text, int x, int y, int size, QrText stored) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  // With no margin, the matrix's first module lands at (x, y).
  writer.setMargin(0);
  // Without a character set the writer stores the text as ISO-8859-1 and names none.
  if (stored != QrText::kLatin1Unnamed)
    writer.setEncoding(stored == QrText::kLatin1 ? ZXing::CharacterSet::ISO8859_1 : ZXing::CharacterSet::UTF8);
  // Light modules are not painted, so whatever lies under them shows through.
  const ZXing::BitMatrix m = writer.encode(text, size, size);
  for (int j = 0; j < m.height(); ++j)
    for (int i = 0; i < m.width(); ++i)
      if (m.get(i, j)) paint(img, x + i, y + j, 0);
}

QrModules qr_modules(const std::wstring& text, const std::string& character_set) {
  const ZXing::CharacterSet set = ZXing::CharacterSetFromString(character_set);
  // An unknown name throws instead of falling back to a default set.
  if (set == ZXing::CharacterSet::Unknown) throw std::invalid_argument("no such character set: " + character_set);
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setMargin(0).setEncoding(set);
  // A 1 x 1 request yields the smallest matrix; side comes from its width, and at() indexes rows
  // of that width.
  const ZXing::BitMatrix m = writer.encode(text, 1, 1);  // one pixel a module
  QrModules out{m.width(), std::vector<bool>(std::size_t(m.width()) * std::size_t(m.height()))};
  for (int j = 0; j < m.height(); ++j)
    for (int i = 0; i < m.width(); ++i) out.dark[std::size_t(j) * std::size_t(m.width()) + std::size_t(i)] = m.get(i, j);
  return out;
}

int draw_qr_modules(GrayImage& img, const std::wstring& text, int x, int y, int module, bool grained,
                    const std::string& character_set) {
  const QrModules m = qr_modules(text, character_set);
  const int quiet = 4 * module;
  // The loops span the quiet zone as well, painting it and the light modules white.
  for (int j = -quiet; j < m.side * module + quiet; ++j)
    for (int i = -quiet; i < m.side * module + quiet; ++i) {
      const bool dark = i >= 0 && j >= 0 && i < m.side * module && j < m.side * module &&
                        m.at(i / module, j / module) && (!grained || (i + j) % 2 == 0);
      paint(img, x + i, y + j, dark ? 0 : 255);
    }
  return m.side;
}

void draw_qr_turned(GrayImage& img, const std::wstring& text, double cx, double cy, double module, double degrees) {
  const QrModules m = qr_modules(text);
  // For a 21-module code, half is 14.5 modules: the code plus four quiet modules on each side,
  // halved.
  const double half = (m.side + 8) / 2.0;  // in modules, quiet zone included
  const double angle = degrees * 3.14159265358979 / 180;
  const double c = std::cos(angle), s = std::sin(angle);
  // One and a half times the half-width covers the corners at any angle, which reach about 1.414
  // times it at 45 degrees.
  const int reach = static_cast<int>(std::ceil(half * module * 1.5));
  for (int y = static_cast<int>(cy) - reach; y <= static_cast<int>(cy) + reach; ++y)
    for (int x = static_cast<int>(cx) - reach; x <= static_cast<int>(cx) + reach; ++x) {
      // The pixel's centre in the code's own modules, turned back.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // The offset is turned back by the angle and scaled to modules, then moved so u and v run 0
      // to 2 * half across code and quiet zone.
      const double u = (c * dx + s * dy) / module + half, v = (-s * dx + c * dy) / module + half;
      if (u < 0 || v < 0 || u >= 2 * half || v >= 2 * half) continue;
      // Four is taken off for the quiet zone; pixels there fail the range test and are painted
      // white.
      const int i = static_cast<int>(u) - 4, j = static_cast<int>(v) - 4;
      const bool dark = i >= 0 && j >= 0 && i < m.side && j < m.side && m.at(i, j);
      paint(img, x, y, dark ? 0 : 255);
    }
}

QrGrid qr_grid(std::uint32_t columns, std::uint32_t rows, int module, int gap, const char* format) {
  auto text = [format](std::uint32_t column, std::uint32_t row) {
    char buf[128];
    // The format receives the row first, then the column.
    std::snprintf(buf, sizeof buf, format, row, column);
    return std::string(buf);
  };
  const std::string first = text(0, 0);
  const int modules = qr_modules(std::wstring(first.begin(), first.end())).side;
  // One cell: code, quiet zones, then the gap; a 25-module code at 3 pixels and gap 10 gives (25 +
  // 8) * 3 + 10 = 109.
  const int pitch = (modules + 8) * module + gap;
  QrGrid out;
  // The trailing gap after the last column (and row below) is dropped.
  out.image.width = static_cast<std::uint32_t>(pitch * int(columns) - gap);
  out.image.height = static_cast<std::uint32_t>(pitch * int(rows) - gap);
  out.image.pixels.assign(std::size_t(out.image.width) * out.image.height, 255);
  for (std::uint32_t row = 0; row < rows; ++row)
    for (std::uint32_t column = 0; column < columns; ++column) {
      const std::string t = text(column, row);
      out.texts.push_back(t);
      // The code starts four modules into its cell, leaving room for its quiet zone.
      draw_qr_modules(out.image, std::wstring(t.begin(), t.end()), int(column) * pitch + 4 * module,
                      int(row) * pitch + 4 * module, module);
    }
  return out;
}

QrGrid qr_grid_turned(std::uint32_t columns, std::uint32_t rows, double module, double degrees, int margin,
                      const char* format) {
  QrGrid out;
  std::vector<std::wstring> texts;
  for (std::uint32_t row = 0; row < rows; ++row)
    for (std::uint32_t column = 0; column < columns; ++column) {
      char buf[128];
      std::snprintf(buf, sizeof buf, format, row, column);
      out.texts.emplace_back(buf);
      // Each text is widened byte by byte into the wide string the drawer takes.
      texts.emplace_back(out.texts.back().begin(), out.texts.back().end());
    }
  const double pitch = (qr_modules(texts[0]).side + 8) * module;
  const double angle = degrees * 3.14159265358979 / 180, c = std::cos(angle), s = std::sin(angle);
  const double w = pitch * columns, h = pitch * rows;
  // The width and height of the box around the grid turned by the angle.
  const double box_w = std::abs(w * c) + std::abs(h * s), box_h = std::abs(w * s) + std::abs(h * c);
  out.image.width = static_cast<std::uint32_t>(std::ceil(box_w)) + 2 * static_cast<std::uint32_t>(margin);
  out.image.height = static_cast<std::uint32_t>(std::ceil(box_h)) + 2 * static_cast<std::uint32_t>(margin);
  out.image.pixels.assign(std::size_t(out.image.width) * out.image.height, 255);
  const double cx = out.image.width / 2.0, cy = out.image.height / 2.0;
  for (std::uint32_t row = 0; row < rows; ++row)
    for (std::uint32_t column = 0; column < columns; ++column) {
      // The code's centre, from the grid's centre, turned.
      const double u = (column + 0.5) * pitch - w / 2, v = (row + 0.5) * pitch - h / 2;
      draw_qr_turned(out.image, texts[std::size_t(row) * columns + column], cx + c * u - s * v, cy + s * u + c * v,
                     module, degrees);
    }
  return out;
}

}  // namespace lomarin::picture::testing
