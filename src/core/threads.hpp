#pragma once
// The threads commands run on: one serial queue for the synchronous commands
// (so they run one at a time in arrival order), one thread per asynchronous
// command, and a helper for blocking work whose failure is a description.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace scrivela {

// Runs posted tasks one after another on a thread of its own, in the order
// they were posted. The destructor runs what is queued, then joins.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Threads started for tasks that nobody waits for one by one. Each is joined,
// not detached: a thread is done only once its thread-exit cleanup (the
// thread-local state libraries keep) has run, and the process must not end
// while that cleanup runs. Finished threads are joined when the next one
// starts; the destructor joins every one.
class TaskThreads {
 public:
  TaskThreads() = default;
  ~TaskThreads() { wait_all(); }
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  void start(std::function<void()> task);
  void wait_all();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::list<Running> running_;
};

// What a failed task leaves: the exception's own text.
std::string what_of(std::exception_ptr failure);
// "task failed: {what}"
std::string describe_failure(std::exception_ptr failure);

// Runs blocking work and answers its value, or a description of how it
// failed ("task failed: {what}"), which the command prefixes with its own words.
template <class T>
std::expected<T, std::string> run_blocking(const std::function<T()>& work) {
  try {
    return work();
  } catch (...) {
    return std::unexpected(describe_failure(std::current_exception()));
  }
}

}  // namespace scrivela
