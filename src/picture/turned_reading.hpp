// The text step's further readings of a picture whose lines of text are turned
// (text_angle.hpp): the recogniser reads a copy turned so that they come out
// straight, and each word's box is turned back onto the picture.
#pragma once

#include <chrono>
#include <vector>

#include "picture/engine_process.hpp"
#include "picture/engines.hpp"
#include "picture/gray_image.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

struct TurnedReading {
  EngineReply::Ending ending = EngineReply::Ending::kNotStarted;
  bool engine_cut_short = false;
  std::vector<OcrLine> lines;  // in the recogniser's order; boxes as fractions of the picture
};

// Reads a copy of `picture` turned by `degrees` (clockwise on the screen) with
// the text step of `engines`, ended after `time_limit`. The copy is made within
// that time and released before the lines are matched.
TurnedReading read_turned(const PictureEngines &engines, const GrayView &picture, float degrees,
                          std::chrono::milliseconds time_limit);

}  // namespace lomarin::picture
