// The two QR readers the QR step runs over the same grey picture: ZXing-cpp and
// zbar. Each gives what it read with the code's corners in the full-size
// picture's pixels, and the text as the step reports it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "picture/gray_image.hpp"

namespace lomarin::picture::qr {

struct Point {
  float x = 0, y = 0;
};

// A box in pixels of the full-size picture.
struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Two boxes of the same code: the centre of either lies in the other.
bool same_place(const Box& a, const Box& b);

// Two boxes around one code read twice, whatever each read: they share at least
// half of the area they cover together. A code beside another, or in the corner
// a turned one leaves empty, shares far less.
bool same_box(const Box& a, const Box& b);

struct Read {
  Box box;           // around the corners
  Point corners[4];  // the code's corners, in order around it
  bool decoded = false;
  std::string text;  // the payload's first 80 characters; empty when not decoded or not UTF-8
  bool by_zbar = false;  // read by zbar, not ZXing
};

// Two decoded reads of one code: the same text in overlapping boxes, or, whatever
// their texts, nearly the same box. The two readers can read one code's payload
// differently (see payload_text), and a read with text is then the one to keep.
bool same_code(const Read& a, const Read& b);

// The text a code's payload is reported by: its first 80 characters, or none
// when its bytes are not UTF-8. ZXing gives a code's payload as its bytes as they
// are, or, when the code names its character set (an ECI segment), as that set's
// text in UTF-8. zbar, asked for the bytes, converts only some named sets (the
// ISO-8859 ones, for one) and leaves others as their bytes (the Windows code
// pages, Big5, GB18030 and EUC-KR, for some), which are not UTF-8: its read of
// such a code has no text, where ZXing's read of it has.
std::string payload_text(std::string_view payload);

// A read with `corners` (full-size pixels), boxed by them.
Read read_at(const Point (&corners)[4]);

// ZXing-cpp over `image`, the part of the full-size picture from `offset`
// (full-size pixels) reduced by `scale`: QR codes only, trying harder and turned,
// never its own reduced copies (in those a fine pattern can average into
// thousands of solid corner marks, which it pairs in cubic time). Grids it found
// but could not decode are given only when `with_unread`. Throws when the reader
// fails.
std::vector<Read> read_with_zxing(const GrayView& image, bool with_unread, float scale = 1, Point offset = {});

// zbar over `image`, set up as zbarimg reads QR codes (QR codes only, at every
// row and column) but keeping the payload's bytes as they are instead of guessing
// a character set the code does not name. zbar gives only codes it decoded.
// Throws when the reader fails.
std::vector<Read> read_with_zbar(const GrayView& image);

}  // namespace lomarin::picture::qr
