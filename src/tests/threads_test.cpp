// The threads asynchronous commands run on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/threads.hpp"

namespace {

// Thread-local state whose cleanup at thread exit takes a moment, as the
// per-thread state of a TLS or HTTP library may.
struct SlowCleanup {
  std::atomic<int>* cleaned;
  ~SlowCleanup() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cleaned->fetch_add(1);
  }
};

TEST(TaskThreads, AThreadIsWaitedForUntilItsExitCleanupHasRun) {
  std::atomic<int> cleaned{0};
  scrivela::TaskThreads threads;
  const auto task = [&] {
    thread_local SlowCleanup cleanup{&cleaned};
    (void)cleanup;
  };
  threads.start(task);
  threads.wait_all();
  EXPECT_EQ(cleaned.load(), 1);
  // A task that starts another while the waiter waits: both are waited for.
  threads.start([&] { threads.start(task); });
  threads.wait_all();
  EXPECT_EQ(cleaned.load(), 2);
}

}  // namespace
