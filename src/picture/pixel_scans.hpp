// The QR, text and face steps of the picture check, over the grey copy of the
// decoded picture, each in a process of the recognisers' program (`engines`; null
// when it could not be found) ended at the step's time. Each reports whether it
// ran: a step that could not run, or that was cut short, says so instead of
// claiming that nothing was found, and keeps what it found until then.
#pragma once

#include <chrono>
#include <vector>

#include "picture/engines.hpp"
#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

struct StepFindings {
  bool scanned = false;        // the step ran to its end
  bool stopped_early = false;  // the step started but was cut short; what it found is kept
  std::vector<FindingDraft> findings;
};

// The three steps at once, each on a thread of its own and under its own time
// (`times`), so the pixel steps end within the longest step's time rather than
// the sum of them.
struct PixelFindings {
  StepFindings qr;
  StepFindings text;
  StepFindings faces;
};
PixelFindings scan_pixels(const GrayView& picture, const PictureEngines* engines, const StepTimes& times);

// Searches the picture for QR codes (the whole of it at full size with two readers,
// tiles of it and a halved copy: `qr_scan.hpp`), for at most `time_limit`. A reader
// that stopped at its own time before its last search stops the step early.
StepFindings scan_qr_codes(const GrayView& picture, const PictureEngines* engines = picture_engines(),
                           std::chrono::milliseconds time_limit = kQrStepTime);

// Recognises the words (on a copy reduced to the recogniser's largest size) and
// runs the seven text rules over each line, for at most `time_limit`; the engine
// itself is asked to stop a little before. A recognition cut short, or a rule that
// could not search a whole line, stops the step early.
StepFindings scan_text(const GrayView& picture, const PictureEngines* engines = picture_engines(),
                       std::chrono::milliseconds time_limit = kTextStepTime);

// Finds faces on a copy no larger than 2000 pixels on its longer side, for at most
// `time_limit`.
StepFindings scan_faces(const GrayView& picture, const PictureEngines* engines = picture_engines(),
                        std::chrono::milliseconds time_limit = kFaceStepTime);

}  // namespace lomarin::picture
