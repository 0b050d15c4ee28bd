// The process's peak resident memory, for tests and benchmarks that bound how much
// a piece of work makes the program grow. Linux only: it resets the kernel's
// high-water mark (/proc/self/clear_refs) and reads it back from /proc/self/status.
#pragma once

#include <fstream>
#include <string>

namespace lomarin::testing {

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it is missing.
inline long proc_status_kib(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Started where the work begins; growth_kib() is how far the peak has risen since.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak becomes the current size
    start_kib_ = proc_status_kib("VmRSS:");
  }
  long growth_kib() const { return proc_status_kib("VmHWM:") - start_kib_; }

 private:
  long start_kib_ = 0;
};

// Sanitizer builds keep freed memory in quarantine, so their peaks say nothing
// about the program's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakMemoryMeaningful = false;
#else
inline constexpr bool kPeakMemoryMeaningful = true;
#endif
#else
inline constexpr bool kPeakMemoryMeaningful = true;
#endif

}  // namespace lomarin::testing
