// Bounds how many text recognitions and face detections run at once across all
// analyses, so parallel picture checks share the cores and the engines' memory
// instead of multiplying them.
#pragma once

namespace lomarin::picture {

// Holds one of the few recognition slots for its lifetime; waits for one when
// all are taken. Blocking-pool threads only.
class RecognitionSlot {
 public:
  RecognitionSlot();
  ~RecognitionSlot();
  RecognitionSlot(const RecognitionSlot&) = delete;
  RecognitionSlot& operator=(const RecognitionSlot&) = delete;

  // How many slots exist: half the cores, at least 1 and at most 4.
  static unsigned capacity();
};

}  // namespace lomarin::picture
