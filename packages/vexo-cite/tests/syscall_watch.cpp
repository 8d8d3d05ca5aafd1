/*
 * Defines fsync and readdir for the whole program and has them consult a few globals, under one
 * mutex, before handing the call to the next definition. SyncRecorder and ListingFailure switch
 * those globals on when constructed and off when destroyed. The state is shared by the process, so
 * of two overlapping recorders the first to end stops both.
 */
#include "syscall_watch.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace syscall_watch {

namespace {

std::mutex guard;
bool recording = false;
std::vector<std::string> recorded;
int listing_left = -1;  // entries readdir still answers; -1: no failure planned

std::string path_of(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

template <class Function>
Function* next_definition(const char* name) {
  // RTLD_NEXT skips this program's own definition; a plain lookup could find it and recurse
  // without end.
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SyncRecorder::SyncRecorder() {
  std::lock_guard lock(guard);
  recorded.clear();
  recording = true;
}
SyncRecorder::~SyncRecorder() {
  std::lock_guard lock(guard);
  recording = false;
}
std::vector<std::string> SyncRecorder::synced() const {
  std::lock_guard lock(guard);
  return recorded;
}

ListingFailure::ListingFailure(int entries) {
  std::lock_guard lock(guard);
  listing_left = entries;
}
ListingFailure::~ListingFailure() {
  std::lock_guard lock(guard);
  listing_left = -1;
}

}  // namespace syscall_watch

extern "C" int fsync(int fd) {
  static auto* real = syscall_watch::next_definition<int(int)>("fsync");
  {
    std::lock_guard lock(syscall_watch::guard);
    if (syscall_watch::recording) syscall_watch::recorded.push_back(syscall_watch::path_of(fd));
  }
  return real(fd);
}

extern "C" struct dirent* readdir(DIR* dir) {
  static auto* real = syscall_watch::next_definition<struct dirent*(DIR*)>("readdir");
  {
    std::lock_guard lock(syscall_watch::guard);
    // ListingFailure(2) lets two calls through, over all folders together, and the third and later
    // ones fail until it is destroyed.
    if (syscall_watch::listing_left == 0) {
      errno = EIO;
      return nullptr;
    }
    if (syscall_watch::listing_left > 0) --syscall_watch::listing_left;
  }
  return real(dir);
}
