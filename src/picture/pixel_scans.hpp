// The QR, text and face steps of the picture check, over the grey copy of the
// decoded picture, through the recognisers' module (`engines`; null when it could
// not be loaded). Each reports whether it ran: a step that could not run, or that
// stopped at its limit, says so instead of claiming that nothing was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/engines.hpp"
#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/qr_candidates.hpp"

namespace lomarin::picture {

struct StepFindings {
  bool scanned = false;       // the step ran to its end
  bool stopped_early = false;  // the step started but stopped at its limit; what it found is kept
  std::vector<FindingDraft> findings;
};

// Searches the picture at full size for QR codes, unless it holds more than
// `max_marks` shapes like a code's corner mark (then the step stops early).
StepFindings scan_qr_codes(const GrayView& picture, const PictureEngines* engines = picture_engines(),
                           std::size_t max_marks = kQrMaxFinderMarks);

// Recognises the words (on a copy reduced to the recogniser's largest size) and
// runs the seven text rules over each line. Recognition stops after
// `time_limit_ms`; a stop there, or a rule that could not search a whole line,
// stops the step early.
StepFindings scan_text(const GrayView& picture, const PictureEngines* engines = picture_engines(),
                       std::uint32_t time_limit_ms = kOcrTimeLimitMs);

// Finds faces on a copy no larger than 2000 pixels on its longer side.
StepFindings scan_faces(const GrayView& picture, const PictureEngines* engines = picture_engines());

}  // namespace lomarin::picture
