#pragma once
// Counts how often the log files of a folder are read, as the kernel reports
// it: every read-only open of a log file that read something before it was
// closed again. A fold reads each log file once, and so does building a
// clock; an open that only looks at the file (its kind, its holes) is no read.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

class LogReads {
 public:
  explicit LogReads(const std::filesystem::path& log_folder) {
    std::filesystem::create_directories(log_folder);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, log_folder.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE) < 0)
      ADD_FAILURE() << "inotify is not available";
  }
  ~LogReads() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogReads(const LogReads&) = delete;
  LogReads& operator=(const LogReads&) = delete;

  // Reads of ".jsonl" files since the last call.
  std::size_t take() {
    std::size_t reads = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return reads;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name).ends_with(".jsonl")) {
          const std::string name(event->name);
          if (event->mask & IN_OPEN) read_since_open_.erase(name);
          if (event->mask & IN_ACCESS) read_since_open_.insert(name);
          if ((event->mask & IN_CLOSE_NOWRITE) && read_since_open_.erase(name)) ++reads;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_ = -1;
  std::set<std::string> read_since_open_;
};
