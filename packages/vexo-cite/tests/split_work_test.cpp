// Work shared out in ranges on a few threads: every item once, whatever the
// threads' pace.
#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <vector>

#include "vexo_cite/split_work.hpp"

namespace {

// The cases cover no items, fewer items than threads, a chunk of 0 and a per-thread share larger
// than the whole count.
TEST(ShareWork, EveryItemIsTakenOnce) {
  struct Case {
    std::size_t count, per_thread, chunk, most_threads;
  };
  const std::vector<Case> cases = {
      {0, 10, 4, 4}, {1, 10, 4, 4}, {3, 1, 4, 4}, {4, 1, 4, 4}, {5, 1, 4, 4}, {1000, 10, 7, 6}, {1000, 10, 1, 3},
      {1000, 10, 0, 3}, {1000, 5000, 64, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.chunk << " at a time");
    // Several threads may add to these counters, so they are atomic, and the vector gets its full
    // size before any thread starts.
    std::vector<std::atomic<int>> taken(c.count);
    std::atomic<int> threads = 0;
    vexo_cite::share_work(c.count, c.per_thread, c.chunk, [&](vexo_cite::Taker& take) {
      ++threads;
      // An empty range, from equal to to, tells a thread that nothing is left.
      for (auto [from, to] = take(); from < to; std::tie(from, to) = take()) {
        // A chunk of 0 counts as 1.
        EXPECT_LE(to - from, std::max<std::size_t>(1, c.chunk));
        for (std::size_t i = from; i < to; ++i) ++taken[i];
      }
    }, c.most_threads);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(taken[i], 1) << i;
    EXPECT_GE(threads, 1);
    // With 1000 items at 5000 per thread the bound is 1 + 0, a single thread.
    EXPECT_LE(threads, static_cast<int>(std::min<std::size_t>(c.most_threads, 1 + c.count / c.per_thread)));
  }
}

}  // namespace
