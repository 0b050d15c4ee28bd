// The worker pools: bounded threads started on demand, a queue for the rest, and
// jobs that throw caught by the pool.
#include "core/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/command.hpp"
#include "support/recording_responder.hpp"

namespace lomarin {
namespace {

// Plain queued jobs that throw: each pool goes on, and a job's pending answer
// answers INTERNAL for itself.
TEST(WorkPool, AJobThatThrowsIsReleasedAndThePoolGoesOn) {
  WorkPool pool("test", 1);
  auto responder = std::make_shared<testing::RecordingResponder>();
  pool.post([answer = LaterReply(responder)] { throw std::bad_alloc(); });
  pool.post([] { throw 42; });
  EXPECT_EQ(responder->wait().value.dump(), R"({"code":"INTERNAL","retryable":false})");
  std::promise<void> ran;
  auto future = ran.get_future();
  pool.post([&ran] { ran.set_value(); });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  pool.join();
  EXPECT_EQ(pool.started_threads(), 1u);
}

// Threads start only as work arrives and never beyond the bound; the queued rest
// all run, in order, and join() lets queued work finish first.
TEST(WorkPool, StartsThreadsOnDemandUpToTheBoundAndQueuesTheRest) {
  WorkPool pool("test", 2);
  EXPECT_EQ(pool.started_threads(), 0u);
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int holding = 0;
  std::vector<int> order;
  for (int i = 0; i < 2; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      ++holding;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding == 2; }));
  }
  for (int i = 0; i < 5; ++i) {
    pool.post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  EXPECT_EQ(pool.started_threads(), 2u);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty()) << "queued work waited for a free thread";
    open = true;
  }
  cv.notify_all();
  pool.join();
  EXPECT_EQ(pool.started_threads(), 2u);
  ASSERT_EQ(order.size(), 5u);
  // With two threads the last two may swap; the queue hands them out in order.
  EXPECT_EQ(order[0] + order[1] + order[2] + order[3] + order[4], 10);
  EXPECT_LE(order[0], 1);
}

// A burst posted while one thread waits idle: the waiting thread takes one job
// and new threads start for the rest, up to the bound, so every job of the
// burst runs at once. Each job waits for all of them at a shared latch; with
// the burst handed to the one woken thread only the first would arrive. Whether
// that thread wakes before the next post is up to the scheduler, so the burst
// is tried several times, each in a fresh pool.
TEST(WorkPool, ABurstAfterAnIdleThreadRunsAtOnceUpToTheBound) {
  constexpr unsigned kBound = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WorkPool pool("test", kBound);
    std::promise<void> first;
    pool.post([&first] { first.set_value(); });
    first.get_future().wait();
    for (int i = 0; i < 3000 && pool.idle_threads() != 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(pool.idle_threads(), 1u);
    ASSERT_EQ(pool.started_threads(), 1u);

    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool released = false;
    std::vector<std::function<void()>> burst;
    for (unsigned i = 0; i < kBound; ++i) {
      burst.emplace_back([&] {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return released || arrived == kBound; });
      });
    }
    for (auto& job : burst) pool.post(std::move(job));
    bool all_arrived = false;
    {
      std::unique_lock lock(mutex);
      all_arrived = cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived == kBound; });
      released = true;  // let a stuck burst end either way
    }
    cv.notify_all();
    pool.join();
    ASSERT_TRUE(all_arrived) << "jobs of one burst did not run at the same time";
    EXPECT_EQ(pool.started_threads(), kBound);
  }
}

}  // namespace
}  // namespace lomarin
