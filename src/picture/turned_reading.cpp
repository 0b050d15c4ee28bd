/*
 * Reads the text of a grey picture from a copy turned by a given angle, within one time limit, and
 * returns the words grouped into lines, each word boxed on the original picture.
 */
#include "picture/turned_reading.hpp"

#include <algorithm>

#include "picture/engine_protocol.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/turned_copy.hpp"

namespace lomarin::picture {

namespace protocol = engine_protocol;

TurnedReading read_turned(const PictureEngines &engines, const GrayView &picture, float degrees,
                          std::chrono::milliseconds time_limit) {
  const auto start = std::chrono::steady_clock::now();
  // The copy is bounded on each side by the recogniser's largest dimension and in area by the
  // default pixel limit.
  const Turn turn = plan_turn({picture.width, picture.height}, degrees, kOcrMaxImageDimension);
  EngineReply reply;
  {
    const PixelBlock copy = turned_copy(picture, turn);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Time spent making the copy counts against the limit; what is left never goes below zero.
    const std::chrono::milliseconds left = std::max(std::chrono::milliseconds(0), time_limit - spent);
    reply = run_engine(engines, protocol::kStepText, {copy.w, copy.h, copy.data.data(), copy.w}, left,
                       left * kTextCancelPercent / 100);
  }
  TurnedReading out{reply.ending, reply.engine_cut_short, {}};
  for (const protocol::Record &r : reply.records) {
    // A line record opens a new line unless the last line is still empty, so line records with no
    // words between them leave a single empty line, and words that come before any line record are
    // dropped.
    if (r.kind == protocol::Kind::kLine && (out.lines.empty() || !out.lines.back().empty())) out.lines.emplace_back();
    if (r.kind == protocol::Kind::kWord && !out.lines.empty())
      out.lines.back().push_back({r.text(), box_on_picture(turn, r.box())});
  }
  return out;
}

}  // namespace lomarin::picture
