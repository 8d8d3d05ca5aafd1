#pragma once
// A batch reaches a log whole or not at all. A batch of several lines is
// noted before it is written ("{library}/cache/{device}.batch": the log
// file's identity, its length before the batch and its length after), and
// the note is emptied once the batch is on the disk. A note still standing
// while no one holds the log's lock is a batch whose writer was killed part
// of the way through: the log is cut back to its length before it.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "vexo_cite/error.hpp"

namespace vexo_cite::log_batch {

// Where the note of a log file's batches lives.
std::filesystem::path note_path(const std::filesystem::path& log_file);

// The note of one batch under way; its descriptor is closed with it.
class Note {
 public:
  // Writes the note of a batch taking `log_fd` from `before` to `after`
  // bytes, and forces it to disk before any byte of the batch is written.
  static Result<Note> write(const std::filesystem::path& log_file, int log_fd, std::uint64_t before,
                            std::uint64_t after);
  Note(Note&& other) noexcept;
  Note& operator=(Note&&) = delete;
  ~Note();
  // The batch is whole on the disk. Emptying is not forced to disk: a note
  // that comes back after a crash names a length the log already has.
  void clear();

 private:
  explicit Note(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Under the log's exclusive lock: cuts back the batch a killed writer left
// part of, and empties its note. Succeeds at once when there is no note.
Status recover(const std::filesystem::path& log_file, int log_fd);

// Cuts a log back to `length` after a failed write and forces that to disk;
// the error of the cut when it fails.
Status cut_back(int log_fd, std::uint64_t length);

}  // namespace vexo_cite::log_batch
