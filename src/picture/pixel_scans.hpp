// The text and face steps of the picture check, over the grey copy of the
// decoded picture. Each reports whether it ran: a step that cannot run on this
// PC says so instead of claiming that nothing was found.
#pragma once

#include <vector>

#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

struct StepFindings {
  bool scanned = false;
  std::vector<FindingDraft> findings;
};

// Recognises the words (on a copy reduced to the recogniser's largest size) and
// runs the seven text rules over each line.
StepFindings scan_text(const GrayView& picture);

// Finds faces on a copy no larger than 2000 pixels on its longer side.
StepFindings scan_faces(const GrayView& picture);

}  // namespace lomarin::picture
