/*
 * Runs work away from the calling thread in two ways, and turns a caught exception into text.
 * SerialQueue has one thread that takes tasks in the order posted, and its destructor lets the
 * queue empty before joining. TaskThreads gives each task a detached thread and counts those
 * running; wait_all returns once the count is zero.
 */
#include "scrivela/threads.hpp"

#include <stdexcept>

namespace scrivela {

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
      // Stopping alone does not end the loop: tasks still queued run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so a task may itself post to this queue.
    task();
  }
}

void TaskThreads::start(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // what it holds goes before the waiter may return
    std::lock_guard lock(mutex_);
    if (--running_ == 0) done_.notify_all();
  }).detach();
}

void TaskThreads::wait_all() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
}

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
