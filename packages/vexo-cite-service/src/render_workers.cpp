#include "render_workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vexo_cite_service::render_workers {

namespace {

// Enough for a few documents rendering at once; each thread holds an engine.
constexpr int THREADS = 2;

struct Queue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock held(lock);
        ready.wait(held, [&] { return !jobs.empty(); });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

Queue& queue() {
  // Never destroyed: the render threads outlive every caller.
  static Queue* shared = [] {
    auto* made = new Queue;
    for (int i = 0; i < THREADS; ++i) std::thread([made] { made->work(); }).detach();
    return made;
  }();
  return *shared;
}

}  // namespace

void submit(std::function<void()> job) {
  Queue& jobs = queue();
  {
    std::lock_guard held(jobs.lock);
    jobs.jobs.push_back(std::move(job));
  }
  jobs.ready.notify_one();
}

}  // namespace vexo_cite_service::render_workers
