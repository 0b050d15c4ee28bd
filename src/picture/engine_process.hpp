// One recogniser step in a process of its own: the grey picture goes in through a
// socket, the records come back as the process finds things, and the process is
// killed at the step's deadline, whatever it is doing. The calling thread only
// waits; it holds no lock while it does.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "picture/engine_protocol.hpp"
#include "picture/engines.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

struct EngineReply {
  enum class Ending {
    kRanThrough,  // the step ended by itself
    kCutShort,    // ended at its deadline, or it crashed or ran out of memory: the records are what it found until then
    kFailed,      // the engine said it could not run: nothing was searched
    kNotStarted,  // the program could not be started, or ended before its first record: nothing was searched
  };
  Ending ending = Ending::kNotStarted;
  // The engine stopped at its own time limit before the end (the text engine's cancel).
  bool engine_cut_short = false;
  // The finding records (codes, lines, words, faces) in the order they came.
  std::vector<engine_protocol::Record> records;
};

// Runs `step` of `engines`' program over `image`, ended after `time_limit`
// counted from its start. `soft_limit` is handed to the engine as its own time
// limit (the text engine's cancel). Never throws for the process's sake.
EngineReply run_engine(const PictureEngines& engines, std::string_view step, const GrayView& image,
                       std::chrono::milliseconds time_limit, std::chrono::milliseconds soft_limit);

}  // namespace lomarin::picture
