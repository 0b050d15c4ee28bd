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
  // The payload's first 80 characters: its bytes, or its text in the character set
  // the code names; empty when it could not be decoded or is not UTF-8.
  std::string text;
};

enum class QrSearch {
  kWhole,     // every search below ran through
  kCutShort,  // stopped at `time_limit` before the last search (or zbar's end); the codes found until then were given
  kFailed,    // a reader failed: the picture was not searched, which is not a picture without codes
};

// Two readers read the picture: ZXing-cpp and zbar, as zbarimg reads QR codes,
// so that every code zbarimg reads is found; ZXing also reads turned, slanted and
// damaged codes, and gives grids it cannot decode. The searches:
//  1. the whole picture at full resolution, by both readers side by side on two
//     threads. zbar reads it once. ZXing searches again, with the codes read
//     until then blanked, while a search decodes a code (it pairs the corner marks
//     of neighbouring codes in a square grid, which form a code's triangle too,
//     and then misses the codes they belong to). ZXing never searches its own
//     reduced copies (a third, a ninth, ...): in those a fine pattern can average
//     into thousands of solid corner marks, which it pairs in cubic time.
//  2. overlapping tiles, each searched alone by ZXing (again blanking what it
//     reads), from tiles of 384 pixels up to tiles nearly as large as the
//     picture, each size 1.5 times the one before, half a tile apart: a code of
//     a grid that is turned, seen at a slant, resampled or grainy lies in some
//     tile without the neighbours whose marks hide it. A tile larger than 512
//     pixels is searched in a copy of the picture reduced by averaging to that
//     size. The tiles start while zbar may still be reading (on a large picture
//     it takes longer than ZXing's search of it). The tiles of one size are
//     shared by two threads on a machine with more than two cores;
//  3. once zbar is done, the tiles over a code it read that was not yet blanked
//     when they were searched, again, size by size (with each size also those
//     over a code read in this search): with zbar's codes blanked, those of a
//     grid that neither reader read lie free of their neighbours' marks. A tile
//     over none of them holds the pixels it was searched with;
//  4. a copy halved by averaging (any picture at least 2 x 2): there a fine grain
//     that reads as hundreds of corner marks at full size, and can keep ZXing from
//     pairing a code's own marks, is gone.
// The searches after the first read the picture with every code read until then
// blanked.
// Each code goes to `found` once, with the best text either reader read of it:
// a decoded code with text as soon as either reader reads it, unless that code
// was read with text already (the same text in an overlapping box, or any text
// in nearly the same box: the readers can give one code's payload differently);
// a decoded code without text (its payload not UTF-8) at the end (or when the
// time runs out), unless a read with text of it came; a grid that could not be
// decoded at the end too, unless a code read by either reader overlaps it. `found` is never called twice
// at once, nor after the call returns. At most 1024 codes are kept. The searches
// stop, between two of them, once `time_limit` from the call has passed; zbar
// cannot be stopped, so one still reading then is left behind and what it reads
// later is dropped (the search is cut short).
QrSearch read_qr_codes(const GrayView& image, std::chrono::milliseconds time_limit,
                       const std::function<void(const QrCode&)>& found);

}  // namespace lomarin::picture
