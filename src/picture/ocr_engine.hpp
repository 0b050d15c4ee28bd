// Text recognition with Tesseract and Debian's English data, in place of the
// desktop's own recogniser: the lines of a grey picture, each a list of words
// with their boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "picture/gray_image.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

// The largest width or height handed to the recogniser; larger pictures are
// reduced to fit.
inline constexpr std::uint32_t kOcrMaxImageDimension = 10000;

// How long one recognition may take. A picture crowded with shapes the engine
// takes for letters can keep it busy for minutes; past this the words not yet
// recognised are left out.
inline constexpr std::uint32_t kOcrTimeLimitMs = 20000;

// The recognised lines in the engine's order, boxes as fractions of `image`'s
// size; words without text are left out. None when the engine cannot start or
// recognition fails: then no partial result is kept. Recognition stops after
// `time_limit_ms`; then `complete` (when given) is set to false and the words
// recognised until then are returned.
std::optional<std::vector<OcrLine>> recognize_lines(const GrayView& image, std::uint32_t time_limit_ms,
                                                    bool* complete);

}  // namespace lomarin::picture
