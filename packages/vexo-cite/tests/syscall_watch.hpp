#pragma once
// The test program's own readdir and fsync stand in front of the C library's
// (a program's definitions come first when symbols are bound), so a test can
// see which folders were synced, or make a folder listing fail part-way, as a
// failing disk would. Both pass straight through unless a test turns them on.
#include <string>
#include <vector>

namespace syscall_watch {

// While alive, every fsync is recorded by the path its descriptor names.
class SyncRecorder {
 public:
  SyncRecorder();
  ~SyncRecorder();
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;
  std::vector<std::string> synced() const;
};

// While alive, readdir answers `entries` entries and then fails with EIO.
class ListingFailure {
 public:
  explicit ListingFailure(int entries);
  ~ListingFailure();
  ListingFailure(const ListingFailure&) = delete;
  ListingFailure& operator=(const ListingFailure&) = delete;
};

}  // namespace syscall_watch
