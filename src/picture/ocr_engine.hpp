// Text recognition with Tesseract and Debian's English data, in place of the
// desktop's own recogniser, run in the recognisers' process: the words of a grey
// picture with their boxes, line by line, handed on as they are read.
#pragma once

#include <cstdint>
#include <functional>

#include "picture/gray_image.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

// The largest width or height handed to the recogniser; larger pictures are
// reduced to fit.
inline constexpr std::uint32_t kOcrMaxImageDimension = 10000;

// Where the recognised words go, as they are read.
struct OcrSink {
  std::function<void()> line;                      // the words after this begin a new line
  std::function<void(const OcrWord&)> word;        // box as fractions of the picture's size
  std::function<void()> cut_short;                 // recognition stopped at its time limit; the words read follow
};

// Recognises the picture and hands its lines to `sink` in the engine's order;
// words without text are left out. Recognition is asked to stop after
// `time_limit_ms` (the engine asks between words; its page layout, before it,
// does not ask); then `sink.cut_short` is called first and the words recognised
// until then follow. False when the engine cannot start or recognition fails.
bool recognize_words(const GrayView& image, std::uint32_t time_limit_ms, const OcrSink& sink);

}  // namespace lomarin::picture
