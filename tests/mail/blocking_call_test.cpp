// Waiting for blocking work with a time limit: the limit counts from when the
// work starts, and work that throws or never runs ends the wait at once.
#include "mail/blocking_call.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace lomarin::mail {
namespace {

using namespace std::chrono_literals;

// The pool's one thread is busy for longer than the limit before the work gets
// it; the work itself is quick, so it is Done, not TimedOut.
TEST(RunBlockingWithin, TheLimitCountsFromWhenTheWorkStarts) {
  WorkPool pool("test", 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.post([released] { released.wait(); });
  std::thread releaser([&release] {
    std::this_thread::sleep_for(600ms);
    release.set_value();
  });
  auto r = run_blocking_within<int>(pool, [] { return 7; }, 200ms);
  releaser.join();
  EXPECT_EQ(r.outcome, BlockingOutcome::Done);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(*r.value, 7);
}

TEST(RunBlockingWithin, WorkLongerThanTheLimitTimesOut) {
  WorkPool pool("test", 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto r = run_blocking_within<int>(pool, [released] { released.wait(); return 1; }, 50ms);
  EXPECT_EQ(r.outcome, BlockingOutcome::TimedOut);
  release.set_value();
}

TEST(RunBlockingWithin, WorkThatThrowsOrNeverRunsIsDroppedWithoutWaitingForTheLimit) {
  WorkPool pool("test", 1);
  auto thrown = run_blocking_within<int>(pool, []() -> int { throw std::runtime_error("x"); }, std::chrono::hours(1));
  EXPECT_EQ(thrown.outcome, BlockingOutcome::Dropped);
  pool.join();
  auto unrun = run_blocking_within<int>(pool, [] { return 1; }, std::chrono::hours(1));
  EXPECT_EQ(unrun.outcome, BlockingOutcome::Dropped);
}

}  // namespace
}  // namespace lomarin::mail
