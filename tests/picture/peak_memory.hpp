// How much a piece of work raises the process's peak resident memory, measured in
// a child process of its own so that earlier tests' peaks do not hide it.
#pragma once

#include <functional>
#include <optional>

namespace lomarin::picture {

// The growth of the peak resident set, in MiB, while `work` runs in a forked
// child; none when the child could not run or report. The child starts from the
// parent's current memory, not its peak.
std::optional<double> peak_growth_mib(const std::function<void()>& work);

}  // namespace lomarin::picture
