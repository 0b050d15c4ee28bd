// The QR-code step's reader, run in the recognisers' process: every code grid
// found in the grey picture, decoded when it can be, each with its box.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "picture/gray_image.hpp"
#include "picture/records.hpp"

namespace lomarin::picture {

struct QrCode {
  Region box;        // as fractions of the picture's size, not clamped
  std::string text;  // the payload's first 80 characters; empty when it could not be decoded or is not UTF-8
};

enum class QrSearch {
  kWhole,     // every search below ran through
  kCutShort,  // stopped at `time_limit` before the last search; the codes found until then were given
  kFailed,    // the reader failed: the picture was not searched, which is not a picture without codes
};

// Searches, in this order:
//  1. the whole picture at full resolution; while a search reads a new code, the
//     codes read are blanked and the picture searched again (the reader pairs the
//     corner marks of neighbouring codes in a square grid, which form a code's
//     triangle too, and then misses the codes they belong to);
//  2. overlapping tiles, each searched alone (again blanking what it reads), from
//     tiles of 384 pixels up to tiles nearly as large as the picture, each size 1.5
//     times the one before, half a tile apart: a code of a grid lies in some tile
//     without the neighbours whose marks hide it. A tile larger than 512 pixels is
//     searched in a copy of the picture reduced by averaging to that size;
//  3. a copy halved by averaging (any picture at least 2 x 2): there a fine grain
//     that reads as hundreds of corner marks at full size, and can keep the reader
//     from pairing a code's own marks, is gone, and a code drawn large is still read.
// Each search after the first reads the picture with every code read until then
// blanked.
// The reader's own reduced copies (a third, a ninth, ...) are never searched: in
// those a fine pattern can average into thousands of solid corner marks, which it
// pairs in cubic time.
// A decoded code goes to `found` as soon as it is read, unless the same text was
// read already in an overlapping box (the same code read again); a grid that could
// not be decoded goes at the end (or when the time runs out), unless a code read
// elsewhere overlaps it. The searches stop, between two of them, once `time_limit`
// from the call has passed.
QrSearch read_qr_codes(const GrayView& image, std::chrono::milliseconds time_limit,
                       const std::function<void(const QrCode&)>& found);

}  // namespace lomarin::picture
