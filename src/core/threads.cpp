/*
 * Tasks run on one queue worker or on a thread each, and exceptions become text. Task threads stay
 * listed until a later `start` or `wait_all` joins them. Both classes run and join outside their
 * locks, so a task may post or start another.
 */
#include "core/threads.hpp"

#include <stdexcept>

namespace scrivela {

// `thread_` is declared last, so the mutex, condition and queue exist before `run` touches them.
SerialQueue::SerialQueue() : thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Stopping alone does not end the loop: with two tasks queued, both run before this returns.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void TaskThreads::start(std::function<void()> task) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::list<Running> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      auto next = std::next(it);
      // The flag is set after the task, so the join below waits only for thread exit.
      if (it->finished->load()) done.splice(done.end(), running_, it);
      it = next;
    }
    running_.push_back({std::thread([task = std::move(task), finished]() mutable {
                          task();
                          task = nullptr;  // what it holds goes before the waiter may return
                          finished->store(true);
                        }),
                        finished});
  }
  for (Running& thread : done) thread.thread.join();
}

void TaskThreads::wait_all() {
  // A task may start another while this waits: take what is there until nothing is.
  for (;;) {
    std::list<Running> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(running_);
    }
    if (all.empty()) return;
    for (Running& thread : all) thread.thread.join();
  }
}

// `failure` must not be null, which `rethrow_exception` does not allow.
std::string what_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown fault";
  }
}

std::string describe_failure(std::exception_ptr failure) { return "task failed: " + what_of(std::move(failure)); }

}  // namespace scrivela
