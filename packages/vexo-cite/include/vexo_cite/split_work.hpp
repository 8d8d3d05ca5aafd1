#pragma once
// Work over many items split into ranges on a few threads. Worth it only past
// a few thousand items: below `per_thread` items everything runs on the
// calling thread, which also takes the first range. At most `most_threads`
// threads, and no more than the machine has.
#include <algorithm>
#include <cstddef>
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

}  // namespace vexo_cite
