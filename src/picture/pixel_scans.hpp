// The QR, text and face steps of the picture check, over the grey copy of the
// decoded picture, through the recognisers' module (`engines`; null when it could
// not be loaded). Each reports whether it ran: a step that could not run says so
// instead of claiming that nothing was found.
#pragma once

#include <vector>

#include "picture/engines.hpp"
#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

struct StepFindings {
  bool scanned = false;
  std::vector<FindingDraft> findings;
};

// Searches the picture at full size for QR codes.
StepFindings scan_qr_codes(const GrayView& picture, const PictureEngines* engines = picture_engines());

// Recognises the words (on a copy reduced to the recogniser's largest size) and
// runs the seven text rules over each line.
StepFindings scan_text(const GrayView& picture, const PictureEngines* engines = picture_engines());

// Finds faces on a copy no larger than 2000 pixels on its longer side.
StepFindings scan_faces(const GrayView& picture, const PictureEngines* engines = picture_engines());

}  // namespace lomarin::picture
