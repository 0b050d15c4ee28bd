// The QR-code step's reader, run in the recognisers' process: every code grid
// found in the grey picture at full size, decoded when it can be, each with its box.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture/gray_image.hpp"
#include "picture/records.hpp"

namespace lomarin::picture {

struct QrCode {
  Region box;        // as fractions of the picture's size, not clamped
  std::string text;  // the payload's first 80 characters; empty when it could not be decoded or is not UTF-8
};

// Searches the whole picture at full resolution, then, in a picture at least
// 500 pixels on its shorter side, a copy halved by averaging: there a fine grain
// that reads as hundreds of corner marks at full size (and can keep the reader
// from pairing a code's own marks) is gone, and a code drawn large is still read.
// Each grid goes to `found` as soon as its pass ends, in the detector's order; a
// grid of the halved copy that lies on one already found is left out. The reader's
// own reduced copies (a third, a ninth, ...) are never searched: in those a fine
// pattern can average into thousands of solid corner marks, which it pairs in
// cubic time. False when the reader failed: then the picture was not searched,
// which is not the same as a picture without codes.
bool read_qr_codes(const GrayView& image, const std::function<void(const QrCode&)>& found);

}  // namespace lomarin::picture
