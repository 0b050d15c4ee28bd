// Ample step times for the tests that are not about the steps' deadlines: a
// sanitizer build on a busy machine can take longer than a step's own time. And
// runs a piece of work on a thread of its own and waits for it at most a given
// time: a test of something that once hung reports "still running" instead of
// hanging itself. Work still running at the limit is left to finish on its own;
// whatever it reads must be owned by the work itself (capture by value).
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "picture/engines.hpp"

namespace lomarin::picture::testing {

inline constexpr std::chrono::milliseconds kAmpleStepTime{120000};
inline constexpr StepTimes kAmpleTimes{kAmpleStepTime, kAmpleStepTime, kAmpleStepTime};

template <class F>
auto run_within(std::chrono::seconds limit, F work) -> std::optional<decltype(work())> {
  using R = decltype(work());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  std::future<R> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace lomarin::picture::testing
