// The committed fixture pictures, and a test-only decoder that gives their grey
// pixels to the scanning units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/gray_image.hpp"

namespace lomarin::picture::testing {

// Grey pixels owned by a test, `width` bytes a row.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width; }
  GrayView view() const { return {width, height, pixels.data(), width}; }
};

std::filesystem::path fixture(const std::string& name);

// The picture's grey pixels; empty (0 x 0) when it cannot be decoded.
GrayImage load_gray(const std::filesystem::path& path);

}  // namespace lomarin::picture::testing

namespace lomarin::picture::testing {

// A white picture tiled with `columns` x `rows` shapes like a QR code's corner
// mark (a dark 7 x 7 ring, a light ring, a dark 3 x 3 centre, `module` pixels a
// unit), one unit of white around each: what the QR reader pairs up, three by
// three.
GrayImage corner_mark_tiles(std::uint32_t columns, std::uint32_t rows, std::uint32_t module);

// The same marks with every other dark pixel made white (a one-pixel checkerboard
// in their dark parts): no mark at full size, but solid marks once reduced.
GrayImage checkered_corner_mark_tiles(std::uint32_t columns, std::uint32_t rows, std::uint32_t module);

// A white picture tiled with `columns` x `rows` crosses on the same 9 x 9 unit
// tiles: across and down through its centre each reads as a corner mark (dark,
// light, three dark, light, dark), but it has no rings. zbar, which looks only
// across and down, takes each for a mark and pairs them all; ZXing, which wants
// the rings, passes them by.
GrayImage corner_mark_crosses(std::uint32_t columns, std::uint32_t rows, std::uint32_t module);

// Adds Gaussian noise of `sigma` grey levels to every pixel, the same for the
// same seed: a camera sensor's grain.
void add_sensor_noise(GrayImage& img, double sigma, unsigned seed);

// A white picture with `percent` of its pixels black, at random places.
GrayImage random_dots(std::uint32_t width, std::uint32_t height, unsigned percent, unsigned seed);

// How draw_qr stores its text: as UTF-8 or as ISO-8859-1 bytes with the code
// naming the character set (an ECI segment, which readers convert by), or as
// ISO-8859-1 bytes it does not name.
enum class QrText { kUtf8, kLatin1, kLatin1Unnamed };

// Draws a QR code of `text` (black modules, nothing drawn for white ones) with its
// top-left corner at (x, y), `size` pixels wide.
void draw_qr(GrayImage& img, const std::wstring& text, int x, int y, int size, QrText stored = QrText::kUtf8);

// The modules of a QR code of `text`, row by row, true for dark, without a quiet
// zone; `side` modules a row. The text is stored in the character set named
// `character_set` (as ZXing's writer names them: "UTF-8", "ISO-8859-15",
// "windows-1252", "Big5", ...), which the code names in an ECI segment.
struct QrModules {
  int side = 0;
  std::vector<bool> dark;
  bool at(int column, int row) const { return dark[std::size_t(row) * std::size_t(side) + std::size_t(column)]; }
};
QrModules qr_modules(const std::wstring& text, const std::string& character_set = "UTF-8");

// The same with each module `module` pixels wide and a white quiet zone of four
// modules around the code; returns the number of modules across. A `grained` code
// has every other pixel of its dark modules white (a one-pixel checkerboard): the
// reader sees no code at full size, but a grey one in a copy halved by averaging.
int draw_qr_modules(GrayImage& img, const std::wstring& text, int x, int y, int module, bool grained = false,
                    const std::string& character_set = "UTF-8");

// A code of `module` pixels a module turned by `degrees` about its centre (`cx`,
// `cy`), drawn with its quiet zone of four modules; what lies outside the turned
// code and its quiet zone is left as it is.
void draw_qr_turned(GrayImage& img, const std::wstring& text, double cx, double cy, double module, double degrees);

// A white picture of `columns` x `rows` distinct codes of the same size side by
// side, each `module` pixels a module with its quiet zone of four modules, and
// `gap` more pixels between neighbours; `texts` in reading order. Each code's text
// is `format` (printf) of its row and column; the first code's size is every
// code's, so the texts must be as long.
struct QrGrid {
  GrayImage image;
  std::vector<std::string> texts;
};
inline constexpr const char* kTicketTexts = "https://example.org/ticket/r%02uc%02u";
QrGrid qr_grid(std::uint32_t columns, std::uint32_t rows, int module, int gap, const char* format = kTicketTexts);

// The same grid without gaps turned by `degrees` about its centre, on a white
// picture `margin` pixels larger on each side than the turned grid's box.
QrGrid qr_grid_turned(std::uint32_t columns, std::uint32_t rows, double module, double degrees, int margin,
                      const char* format = kTicketTexts);

}  // namespace lomarin::picture::testing
