#pragma once
// Work over many items split into ranges on a few threads. Worth it only past
// a few thousand items: below `per_thread` items everything runs on the
// calling thread, which also takes the first range. At most `most_threads`
// threads, and no more than the machine has.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>
#include <thread>
#include <vector>

namespace vexo_cite {

template <class Work>
void split_work(std::size_t count, std::size_t per_thread, Work&& work, std::size_t most_threads = 4) {
  const std::size_t threads = std::min<std::size_t>(
      {std::max<std::size_t>(1, most_threads), std::max(1u, std::thread::hardware_concurrency()), 1 + count / per_thread});
  const std::size_t share = (count + threads - 1) / threads;
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back([&work, from = std::min(count, t * share), to = std::min(count, (t + 1) * share)] {
      work(from, to);
    });
  work(0, std::min(count, share));
  for (std::thread& helper : helpers) helper.join();
}

// Ranges handed out in turn: each gives the next `chunk` items of `count`,
// and an empty range once all are taken.
class Taker {
 public:
  Taker(std::size_t count, std::size_t chunk) : count_(count), chunk_(std::max<std::size_t>(1, chunk)) {}
  std::pair<std::size_t, std::size_t> operator()() {
    const std::size_t from = std::min(count_, next_.fetch_add(chunk_, std::memory_order_relaxed));
    return {from, std::min(count_, from + chunk_)};
  }

 private:
  const std::size_t count_, chunk_;
  std::atomic<std::size_t> next_{0};
};

// As split_work, but a thread takes `chunk` items at a time until none are
// left, so that one started late by a busy machine takes less instead of
// ending last. `work(take)` runs once on each thread; it calls `take()` for
// its ranges.
template <class Work>
void share_work(std::size_t count, std::size_t per_thread, std::size_t chunk, Work&& work,
                std::size_t most_threads = 4) {
  const std::size_t threads = std::min<std::size_t>(
      {std::max<std::size_t>(1, most_threads), std::max(1u, std::thread::hardware_concurrency()), 1 + count / per_thread});
  Taker take(count, chunk);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back([&work, &take] { work(take); });
  work(take);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace vexo_cite
