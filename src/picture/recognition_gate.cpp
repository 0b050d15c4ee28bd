/*
 * A process-wide counting semaphore is sized once, on first use. Each RecognitionSlot's
 * constructor takes a slot from it and its destructor gives the slot back.
 */
#include "picture/recognition_gate.hpp"

#include <algorithm>
#include <semaphore>
#include <thread>

namespace lomarin::picture {

namespace {
std::counting_semaphore<64>& slots() {
  static std::counting_semaphore<64> semaphore(RecognitionSlot::capacity());
  return semaphore;
}
}  // namespace

unsigned RecognitionSlot::capacity() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

RecognitionSlot::RecognitionSlot() { slots().acquire(); }
RecognitionSlot::~RecognitionSlot() { slots().release(); }

}  // namespace lomarin::picture
