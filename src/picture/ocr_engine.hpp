// Text recognition with Tesseract and Debian's English data, in place of the
// desktop's own recogniser, run in the recognisers' process: the words of a grey
// picture with their boxes, line by line, handed on as they are read. The picture
// is read in several passes at once (`engines/text_passes.hpp`), each a copy of it
// with a page layout; every pass gives its own lines, and the check merges what
// they found.
#pragma once

#include <cstdint>
#include <functional>

#include "picture/gray_image.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

// The largest width or height handed to the recogniser; larger pictures are
// reduced to fit.
inline constexpr std::uint32_t kOcrMaxImageDimension = 10000;

// Where the recognised lines go, as they are read. The passes run on threads of
// their own and call it from there, one call at a time.
struct OcrSink {
  // One line of the pass ranked `pass` in the merge (`TextPass::rank`), its words
  // in order, boxes as fractions of the picture's size.
  std::function<void(std::uint8_t pass, const OcrLine&)> line;
  // A pass stopped at its time limit, or a pass beside the first could not run:
  // the text was not fully read; the lines read still come.
  std::function<void()> cut_short;
};

// Recognises the picture in its passes at once and hands each pass's lines to
// `sink` in the engine's order; words without text are left out. Recognition is
// asked to stop after `time_limit_ms` (the engine asks between words; its page
// layout, before it, does not ask); then `sink.cut_short` is called and the words
// recognised until then follow. False when the engine cannot start or the first
// pass, which reads the picture as it is, fails.
bool recognize_words(const GrayView& image, std::uint32_t time_limit_ms, const OcrSink& sink);

}  // namespace lomarin::picture
