/*
 * Lets an append of several lines to a log be undone if its writer dies partway. A note giving the
 * log's length before and after the batch is synced to disk before the log grows, and is emptied
 * once the batch is synced or cut back. A note still filled at the next open or write makes
 * recover compare it with the log and trim off a partial batch. Callers hold the log's lock
 * throughout, because the length read must still be true when the log is cut.
 */
#include "log_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "files.hpp"

namespace vexo_cite::log_batch {

namespace fs = std::filesystem;

namespace {

Error from_errno(int err) { return Error::io_errno(err); }

struct Noted {
  std::uint64_t device = 0, inode = 0, before = 0, after = 0;
};

// A log of 500 bytes about to take 300 more, on device 5 with inode 77, gives "5 77 500 800" and a
// line feed.
std::string note_text(const struct stat& log, std::uint64_t before, std::uint64_t after) {
  return std::to_string(static_cast<std::uint64_t>(log.st_dev)) + " " +
         std::to_string(static_cast<std::uint64_t>(log.st_ino)) + " " + std::to_string(before) + " " +
         std::to_string(after) + "\n";
}

// Four numbers and a line feed; anything else is no note.
std::optional<Noted> parse(std::string_view text) {
  std::uint64_t numbers[4];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 4; ++i) {
    auto [next, err] = std::from_chars(at, end, numbers[i]);
    // The closing line feed shows that the last number is whole: a note cut to "5 77 500 80" is
    // refused, not read as a length of 80.
    if (err != std::errc() || next == end || *next != (i == 3 ? '\n' : ' ')) return std::nullopt;
    at = next + 1;
  }
  if (at != end) return std::nullopt;
  return Noted{numbers[0], numbers[1], numbers[2], numbers[3]};
}

Status write_at_start(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(from_errno(errno));
    if (wrote == 0) return std::unexpected(Error::io("failed to write whole buffer"));
    done += static_cast<std::size_t>(wrote);
  }
  // Text left from a longer note would follow the line feed and make parse refuse the new one, so
  // the file is cut to length before the sync.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fdatasync(fd) != 0)
    return std::unexpected(from_errno(errno));
  return {};
}

void empty_note(const fs::path& note) {
  auto fd = files::open_regular(note, O_WRONLY | O_NOFOLLOW);
  if (!fd) return;
  (void)::ftruncate(*fd, 0);
  ::close(*fd);
}

}  // namespace

// The log "lib/log/x.jsonl" has its note at "lib/cache/x.batch".
fs::path note_path(const fs::path& log_file) {
  const fs::path library = log_file.parent_path().parent_path();
  return library / "cache" / (log_file.stem().string() + ".batch");
}

Result<Note> Note::write(const fs::path& log_file, int log_fd, std::uint64_t before, std::uint64_t after) {
  struct stat log;
  if (::fstat(log_fd, &log) != 0) return std::unexpected(from_errno(errno));
  const fs::path note = note_path(log_file);
  std::error_code ec;
  const bool made_folder = fs::create_directories(note.parent_path(), ec);
  if (ec) return std::unexpected(from_errno(ec.value()));
  struct stat existing;
  // Looked up before the open, since O_CREAT would hide whether the name is new and its folder
  // needs a sync.
  const bool new_file = ::lstat(note.c_str(), &existing) != 0;
  auto fd = files::open_regular(note, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  if (!fd) return std::unexpected(from_errno(fd.error()));
  // From here the Note owns the descriptor, so the early returns below close it.
  Note written(*fd);
  if (auto ok = write_at_start(*fd, note_text(log, before, after)); !ok) return std::unexpected(ok.error());
  // A note the disk may have lost by name would be no note after a crash.
  if (made_folder)
    if (auto synced = files::sync_folder(note.parent_path().parent_path()); !synced)
      return std::unexpected(synced.error());
  if (new_file)
    if (auto synced = files::sync_folder(note.parent_path()); !synced) return std::unexpected(synced.error());
  return written;
}

Note::Note(Note&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// Closing keeps the text: after a failed cut, the next recover still finds the note.
Note::~Note() {
  if (fd_ >= 0) ::close(fd_);
}

void Note::clear() {
  if (fd_ >= 0) (void)::ftruncate(fd_, 0);
}

// With a note of 500 to 800, a log at 650 is cut to 500; at 500 nothing was written and at 800 the
// batch is whole, so neither is cut. A failed cut leaves the note filled for another try.
Status recover(const fs::path& log_file, int log_fd) {
  const fs::path note = note_path(log_file);
  auto text = files::read(note);
  if (!text || text->empty()) return {};
  const auto noted = parse(*text);
  struct stat log;
  if (::fstat(log_fd, &log) != 0) return std::unexpected(from_errno(errno));
  const auto size = static_cast<std::uint64_t>(log.st_size);
  // Only the file the note was written for, grown part of the way from its
  // length before the batch: anything else is a note that outlived its batch.
  if (noted && noted->device == static_cast<std::uint64_t>(log.st_dev) &&
      noted->inode == static_cast<std::uint64_t>(log.st_ino) && noted->before < size && size < noted->after)
    if (auto cut = cut_back(log_fd, noted->before); !cut) return cut;
  empty_note(note);
  return {};
}

Status cut_back(int log_fd, std::uint64_t length) {
  for (;;) {
    if (::ftruncate(log_fd, static_cast<off_t>(length)) == 0) break;
    if (errno != EINTR) return std::unexpected(from_errno(errno));
  }
  // The shorter length must be on disk before the note is emptied.
  if (::fsync(log_fd) != 0) return std::unexpected(from_errno(errno));
  return {};
}

}  // namespace vexo_cite::log_batch
