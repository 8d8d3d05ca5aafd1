#include "vexo_cite/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "files.hpp"
#include "json_text.hpp"
#include "log_batch.hpp"
#include "log_lines.hpp"
#include "vexo_cite/kept.hpp"

namespace vexo_cite::log {

namespace fs = std::filesystem;

namespace {

Status from_errno(int err) { return std::unexpected(Error::io_errno(err)); }

// flock(2), not fcntl locks: those belong to the process, so they would not
// keep two threads of one process apart.
int flock_retrying(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True when the file holds a last line that a cut write left without its "\n".
Result<bool> ends_in_cut_line(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::unexpected(Error::io_errno(errno));
  if (info.st_size == 0) return false;
  char last;
  for (;;) {
    const ssize_t got = ::pread(fd, &last, 1, info.st_size - 1);
    if (got == 1) return last != '\n';
    if (got == 0) return false;
    if (errno != EINTR) return std::unexpected(Error::io_errno(errno));
  }
}

// Writes the pieces in order as one stream, repeating the write for the
// rest until every byte is written, then forces them to disk.
Status write_pieces_and_sync(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> rest;
  rest.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) rest.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < rest.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
    const ssize_t wrote = ::writev(fd, rest.data() + first, count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    if (wrote == 0) return std::unexpected(Error::io("failed to write whole buffer"));
    auto left = static_cast<std::size_t>(wrote);
    while (left > 0 && left >= rest[first].iov_len) left -= rest[first++].iov_len;
    if (left > 0) {
      rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + left;
      rest[first].iov_len -= left;
    }
  }
  if (::fsync(fd) != 0) return from_errno(errno);
  return {};
}

// The file's length now.
Result<std::uint64_t> length_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::unexpected(Error::io_errno(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

// What a batch that could not be written whole answers, once the log has
// been cut back to its length before the batch (or could not be).
Error not_taken(const fs::path& path, const Error& failure, const Status& cut) {
  std::string text = path.string() + " could not take the whole batch: " + failure.text;
  if (cut) return Error::message(text + ". The log was cut back to its length before the batch, so none of it was kept.");
  return Error::message(text + ". Cutting the log back failed too (" + cut.error().text +
                        "); the part written is cut off when the library is next opened or written to.");
}

// Writes the batch under the lock, whole or not at all: a batch left part of
// the way by a killed writer is cut off first, a cut line is ended so that
// the batch's first entry is not glued to it, a batch of several lines is
// noted before it is written, and a failed write is cut back.
// What a batch put in the log: where it began, its bytes, the file after it.
struct Written {
  std::uint64_t before = 0;
  std::vector<std::string_view> pieces;
  struct stat after {};
  bool stated = false;
};

Status write_locked(const fs::path& path, int fd, const Batch& batch, Written& written_out) {
  if (auto recovered = log_batch::recover(path, fd); !recovered) return recovered;
  auto before = length_of(fd);
  if (!before) return std::unexpected(before.error());
  auto cut = ends_in_cut_line(fd);
  if (!cut) return std::unexpected(cut.error());
  std::vector<std::string_view> pieces(batch.pieces().begin(), batch.pieces().end());
  if (!*cut) pieces.front().remove_prefix(1);  // the batch starts with a spare "\n"
  std::uint64_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  // One line is whole or torn, and a torn line is no entry: only a batch of
  // several lines needs its note.
  std::optional<log_batch::Note> note;
  if (batch.size() > 1) {
    auto written = log_batch::Note::write(path, fd, *before, *before + length);
    if (!written) return std::unexpected(written.error());
    note.emplace(std::move(*written));
  }
  if (auto written = write_pieces_and_sync(fd, pieces); !written) {
    const Status cut_back = log_batch::cut_back(fd, *before);
    if (cut_back && note) note->clear();
    return std::unexpected(not_taken(path, written.error(), cut_back));
  }
  if (note) note->clear();
  written_out.before = *before;
  written_out.stated = ::fstat(fd, &written_out.after) == 0;
  written_out.pieces = std::move(pieces);
  return {};
}

}  // namespace

Result<Writer> Writer::open(const fs::path& folder, std::string device) {
  if (!hlc::is_device_id(device))
    return std::unexpected(Error::message(device + " is not a device id, and a device id names a file"));
  std::error_code ec;
  const bool created = fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error::io_at("create", folder, ec.value()));
  // The folder's name must reach the disk before the first entry synced into it.
  if (created)
    if (auto synced = files::sync_folder(folder.has_parent_path() ? folder.parent_path() : fs::path(".")); !synced)
      return std::unexpected(synced.error());
  fs::path path = folder / (device + ".jsonl");
  return Writer{std::move(device), std::move(path)};
}

Batch::Batch(std::string device) : device_(std::move(device)) { pieces_.emplace_back("\n"); }

Status Batch::add(const Entry& e) {
  if (e.hlc.device != device_)
    return std::unexpected(Error::message("entry stamped by " + e.hlc.device + " cannot go in " + device_ +
                                          "'s log: an import mints new entries, it does not copy them"));
  // A line the readers would refuse is never written: the change would be lost.
  if (json_text::nested_deeper_than(e.value) ||
      std::any_of(e.extra.begin(), e.extra.end(),
                  [](const auto& key) { return json_text::nested_deeper_than(key.second); }))
    return std::unexpected(Error::json("the value of " + e.field + " of " + e.id + " is nested deeper than " +
                                       std::to_string(json_text::MAX_NESTING) + " levels"));
  // Each piece is given its whole room once, as it nears PIECE, instead of
  // doubling past it.
  if (pieces_.back().size() >= PIECE) {
    pieces_.emplace_back();
    pieces_.back().reserve(PIECE + PIECE / 16);
  } else if (pieces_.back().size() >= PIECE / 2 && pieces_.back().capacity() < PIECE) {
    pieces_.back().reserve(PIECE + PIECE / 16);
  }
  std::string& piece = pieces_.back();
  const std::size_t before = piece.size();
  if (auto ok = e.append_line(piece); !ok) {
    piece.resize(before);
    return ok;
  }
  ++count_;
  return {};
}

Status Writer::append(std::span<const Entry> entries) const {
  // Every entry's stamp first: a batch with another device's entry writes
  // nothing, and names the first such entry.
  for (const Entry& e : entries)
    if (e.hlc.device != device)
      return std::unexpected(Error::message("entry stamped by " + e.hlc.device + " cannot go in " + device +
                                            "'s log: an import mints new entries, it does not copy them"));
  Batch batch(device);
  for (const Entry& e : entries)
    if (auto ok = batch.add(e); !ok) return ok;
  return append(batch);
}

Status Writer::append(const Batch& batch) const {
  if (batch.device() != device)
    return std::unexpected(Error::message("a batch for " + batch.device() + " cannot go in " + device + "'s log"));
  if (batch.empty()) return {};

  // Not through a link, and never into a pipe or device, whose open or write
  // could block for ever or land anywhere.
  constexpr int FLAGS = O_RDWR | O_APPEND | O_NOFOLLOW;
  auto fd = files::open_regular(path, FLAGS);
  const bool created = !fd && fd.error() == ENOENT;
  if (created) fd = files::open_regular(path, FLAGS | O_CREAT, 0666);
  if (!fd) return std::unexpected(Error::io_at("write", path, fd.error()));
  if (const int err = flock_retrying(*fd, LOCK_EX); err != 0) {
    ::close(*fd);
    return std::unexpected(Error::io_at("lock", path, err));
  }
  Written what;
  Status written = write_locked(path, *fd, batch, what);
  const int unlock_err = flock_retrying(*fd, LOCK_UN);
  ::close(*fd);
  if (!written) return written;
  // The library kept open takes the entries as written, without reading them back.
  if (what.stated) kept::appended(path, what.before, what.pieces, what.after);
  if (unlock_err != 0) return std::unexpected(Error::io_at("unlock", path, unlock_err));
  // A new file's name is on the disk only once its folder is synced.
  if (created) return files::sync_folder(path.parent_path());
  return {};
}

void settle(const fs::path& folder, std::string_view device) {
  const fs::path path = folder / (std::string(device) + ".jsonl");
  // Most opens find no note: nothing more is touched then.
  auto note = files::read(log_batch::note_path(path));
  if (!note || note->empty()) return;
  auto fd = files::open_regular(path, O_RDWR | O_NOFOLLOW);
  if (!fd) return;
  // A writer holding the lock settles its own log before it writes.
  if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) {
    (void)log_batch::recover(path, *fd);
    (void)flock_retrying(*fd, LOCK_UN);
  }
  ::close(*fd);
}

Result<std::uint64_t> whole_batches_length(const fs::path& file) {
  // A log that cannot be written cannot be in the middle of a batch of ours
  // either; its length is read under a shared lock.
  bool writable = true;
  auto fd = files::open_regular(file, O_RDWR | O_NOFOLLOW);
  if (!fd && (fd.error() == EROFS || fd.error() == EACCES || fd.error() == EPERM)) {
    writable = false;
    fd = files::open_regular(file, O_RDONLY | O_NOFOLLOW);
  }
  if (!fd && fd.error() == ENOENT) return 0;
  if (!fd) return std::unexpected(Error::io_at("read", file, fd.error()));
  Result<std::uint64_t> length = std::unexpected(Error::io("no length"));
  if (const int err = flock_retrying(*fd, writable ? LOCK_EX : LOCK_SH); err != 0) {
    length = std::unexpected(Error::io_at("lock", file, err));
  } else {
    Status recovered = writable ? log_batch::recover(file, *fd) : Status{};
    length = recovered ? length_of(*fd) : std::unexpected(recovered.error());
    (void)flock_retrying(*fd, LOCK_UN);
  }
  ::close(*fd);
  return length;
}

Status write_all_and_sync(int fd, std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  return write_pieces_and_sync(fd, pieces);
}

Status read_one(const fs::path& file, Read& into) {
  auto bytes = files::read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  into.entries.reserve(into.entries.size() + static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n')) + 1);
  log_lines::for_each_line(*bytes, [&](const log_lines::Line& line) {
    if (!line.utf8) {
      into.malformed.push_back({file, line.number, log_lines::not_utf8_message(line.text), line.torn});
      return;
    }
    auto entry = Entry::parse_line(line.text);
    if (entry) into.entries.push_back(std::move(*entry));
    else into.malformed.push_back({file, line.number, std::move(entry.error()), line.torn});
  });
  return {};
}

namespace {

// What the stamp order looks at, packed small so that sorting does not touch
// the entries themselves.
struct SortKey {
  std::uint64_t millis;
  std::uint64_t device;  // the 12 hex digits as a number: same order as their bytes
  std::uint32_t index;
  std::uint16_t counter;
};

bool device_value(const std::string& device, std::uint64_t& value) {
  if (!hlc::is_device_id(device)) return false;
  value = 0;
  for (char c : device) value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return true;
}

// A stable sort by stamp (equal stamps keep reading order) that moves each
// entry at most once. Every entry read has a 12-hex-digit device; anything else
// is sorted by the plain comparison.
void sort_by_stamp(std::vector<Entry>& entries) {
  const auto earlier = [](const Entry& a, const Entry& b) { return a.hlc < b.hlc; };
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Hlc& stamp = entries[i].hlc;
    SortKey key{stamp.millis, 0, static_cast<std::uint32_t>(i), stamp.counter};
    if (!device_value(stamp.device, key.device) || i > UINT32_MAX) {
      std::stable_sort(entries.begin(), entries.end(), earlier);
      return;
    }
    keys.push_back(key);
  }
  const auto before = [](const SortKey& a, const SortKey& b) {
    if (a.millis != b.millis) return a.millis < b.millis;
    if (a.counter != b.counter) return a.counter < b.counter;
    if (a.device != b.device) return a.device < b.device;
    return a.index < b.index;
  };
  if (std::is_sorted(keys.begin(), keys.end(), before)) return;
  std::sort(keys.begin(), keys.end(), before);  // the index settles ties: stable
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

}  // namespace

Result<Read> read_all(const fs::path& folder) {
  auto listing = log_lines::list(folder);
  if (!listing) return std::unexpected(listing.error());
  Read read;
  read.strays = std::move(listing->strays);
  for (const fs::path& file : listing->files)
    if (auto ok = read_one(file, read); !ok) return std::unexpected(ok.error());
  sort_by_stamp(read.entries);
  return read;
}

Result<std::vector<Stray>> strays(const fs::path& folder) {
  auto listing = log_lines::list(folder);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->strays);
}

std::string strays_sentence(const std::vector<Stray>& strays) {
  if (strays.empty()) return {};
  std::string text = strays.size() == 1 ? "Passed over in the log folder, as it cannot be a device's log: "
                                        : "Passed over in the log folder, as they cannot be a device's log: ";
  for (std::size_t i = 0; i < strays.size(); ++i) {
    if (i > 0) text += "; ";
    text += strays[i].path.string() + " (" + strays[i].why + ")";
  }
  return text + ".";
}

}  // namespace vexo_cite::log
