#pragma once
// The median time of a few runs of one piece of work, for the benchmarks' figures.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace lomarin::bench {

inline double median_ms(int runs, const std::function<void()>& fn) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace lomarin::bench
