#include "vexo_cite/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "files.hpp"
#include "json_text.hpp"
#include "log_lines.hpp"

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

// Writes the batch under the lock: ends a cut line first, so the batch's first
// entry is not glued to it.
Status write_locked(int fd, const std::string& buffer) {
  auto cut = ends_in_cut_line(fd);
  if (!cut) return std::unexpected(cut.error());
  std::string_view bytes(buffer);
  if (!*cut) bytes.remove_prefix(1);  // the buffer starts with a spare "\n"
  return write_all_and_sync(fd, bytes);
}

}  // namespace

Result<Writer> Writer::open(const fs::path& folder, std::string device) {
  if (!hlc::is_device_id(device))
    return std::unexpected(Error::message(device + " is not a device id, and a device id names a file"));
  std::error_code ec;
  const bool created = fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error::io_errno(ec.value()));
  // The folder's name must reach the disk before the first entry synced into it.
  if (created)
    if (auto synced = files::sync_folder(folder.has_parent_path() ? folder.parent_path() : fs::path(".")); !synced)
      return std::unexpected(synced.error());
  fs::path path = folder / (device + ".jsonl");
  return Writer{std::move(device), std::move(path)};
}

Status Writer::append(std::span<const Entry> entries) const {
  for (const Entry& e : entries)
    if (e.hlc.device != device)
      return std::unexpected(Error::message("entry stamped by " + e.hlc.device + " cannot go in " + device +
                                            "'s log: an import mints new entries, it does not copy them"));
  if (entries.empty()) return {};

  // A line the readers would refuse is never written: the change would be lost.
  for (const Entry& e : entries)
    if (json_text::nested_deeper_than(e.value) ||
        std::any_of(e.extra.begin(), e.extra.end(),
                    [](const auto& key) { return json_text::nested_deeper_than(key.second); }))
      return std::unexpected(Error::json("the value of " + e.field + " of " + e.id + " is nested deeper than " +
                                         std::to_string(json_text::MAX_NESTING) + " levels"));
  std::string buffer = "\n";
  for (const Entry& e : entries)
    if (auto ok = e.append_line(buffer); !ok) return ok;

  // Not through a link, and never into a pipe or device, whose open or write
  // could block for ever or land anywhere.
  constexpr int FLAGS = O_RDWR | O_APPEND | O_NOFOLLOW;
  auto fd = files::open_regular(path, FLAGS);
  const bool created = !fd && fd.error() == ENOENT;
  if (created) fd = files::open_regular(path, FLAGS | O_CREAT, 0666);
  if (!fd) return from_errno(fd.error());
  if (const int err = flock_retrying(*fd, LOCK_EX); err != 0) {
    ::close(*fd);
    return from_errno(err);
  }
  Status written = write_locked(*fd, buffer);
  const int unlock_err = flock_retrying(*fd, LOCK_UN);
  ::close(*fd);
  if (!written) return written;
  if (unlock_err != 0) return from_errno(unlock_err);
  // A new file's name is on the disk only once its folder is synced.
  if (created) return files::sync_folder(path.parent_path());
  return {};
}

Status write_all_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    if (wrote == 0) return std::unexpected(Error::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return from_errno(errno);
  return {};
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
// takes the plain road.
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
  auto files = log_lines::log_files(folder);
  if (!files) return std::unexpected(files.error());
  Read read;
  for (const fs::path& file : *files)
    if (auto ok = read_one(file, read); !ok) return std::unexpected(ok.error());
  sort_by_stamp(read.entries);
  return read;
}

}  // namespace vexo_cite::log
