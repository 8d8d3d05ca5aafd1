#include "vexo_cite/kept.hpp"
#include "vexo_cite/sync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "blob_store.hpp"
#include "files.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/log.hpp"

namespace vexo_cite::sync {

namespace fs = std::filesystem;

namespace {

// A remote that answers the offset it was just sent, again and again, would
// otherwise keep a run asking for ever.
constexpr int STALLS_BEFORE_GIVING_UP = 3;

std::string holds_more(std::uint64_t server, std::uint64_t here) {
  return "The server holds more of this computer's log (" + std::to_string(server) +
         " bytes) than this computer does (" + std::to_string(here) +
         "). Only this computer writes that log, so nothing was sent or changed. Tell whoever looks after "
         "Kestrovane before syncing again.";
}

std::string not_at_line_end(std::uint64_t server) {
  return "The server's copy of this computer's log does not end where a line ends here (" + std::to_string(server) +
         " bytes), so nothing was sent or changed. Tell whoever looks after Kestrovane before syncing again.";
}

std::string holds_more_after_mismatch(std::uint64_t server) {
  return "The server holds more of this computer's log (" + std::to_string(server) +
         " bytes) than this computer does. Nothing more was sent.";
}

std::string storage_full(std::uint64_t used, std::uint64_t limit) {
  return "Your cloud storage is full (" + std::to_string(used) + " of " + std::to_string(limit) +
         " bytes), so some attachments stay on this computer only. Everything else synced.";
}

Error line_too_long(std::uint64_t chunk_size) {
  return Error::message("A line in this computer's log is longer than " + std::to_string(chunk_size) +
                        " bytes, so it cannot be sent.");
}

Error stalled() { return Error::message("The server kept answering without moving on, so the sync stopped."); }

Error from_errno(int err) { return Error::io_errno(err); }

// Counts answers in a row that leave the offset where it was.
struct StallGuard {
  int in_a_row = 0;
  Status moved(std::uint64_t from, std::uint64_t to) {
    if (from != to) {
      in_a_row = 0;
      return {};
    }
    if (++in_a_row >= STALLS_BEFORE_GIVING_UP) return std::unexpected(stalled());
    return {};
  }
};

// An open file descriptor, closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int descriptor) : fd(descriptor) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return fd >= 0; }
  // Closes now, reporting what close says.
  Status close() {
    const int was = std::exchange(fd, -1);
    if (::close(was) != 0 && errno != EINTR) return std::unexpected(from_errno(errno));
    return {};
  }
};

Result<std::uint64_t> size_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::unexpected(from_errno(errno));
  return static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
}

// Exactly `length` bytes at `offset`; a file that turns out shorter is an I/O
// error, since what was measured is no longer there.
Status read_at(int fd, std::uint64_t offset, std::uint64_t length, std::string& into) {
  into.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    if (n == 0) return std::unexpected(Error::io("the file became shorter while it was being read"));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    if (wrote == 0) return std::unexpected(Error::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

int flock_retrying(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

std::uint64_t lines_in(std::string_view bytes) {
  return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

fs::path log_file(const fs::path& folder, std::string_view name) {
  return folder / "log" / (std::string(name) + ".jsonl");
}

// Whether the run goes on after a step, or stops with the report as it is.
enum class Next { Go, Stop };

// Step 2: this computer's log up, from the length the server holds, in chunks
// of whole lines. Each chunk is read from the file when it is sent, so memory
// holds one chunk whatever the log's length.
Result<Next> send_own_log(const Library& library, Remote& remote, const Summary& summary, std::uint64_t chunk_size,
                          Report& report) {
  const std::string& device = library.device;
  // Never a batch part of the way through: its writer may yet cut it back.
  auto settled = log::whole_batches_length(log_file(library.path, device));
  if (!settled) return std::unexpected(settled.error());
  const std::uint64_t here = *settled;
  const auto held = summary.logs.find(device);
  const std::uint64_t server = held == summary.logs.end() ? 0 : held->second;
  if (server > here) {
    report.message = holds_more(server, here);
    return Next::Stop;
  }
  if (server == 0 && here == 0) return Next::Go;

  auto opened = files::open_regular(log_file(library.path, device), O_RDONLY);
  if (!opened) return std::unexpected(from_errno(opened.error()));
  Fd file(*opened);

  // A copy restored from an older backup can put the server's length inside a
  // line here; sending from there would send a torn line and skip the rest.
  std::string window;
  if (server > 0) {
    if (auto read = read_at(file.fd, server - 1, 1, window); !read) return std::unexpected(read.error());
    if (window[0] != '\n') {
      report.message = not_at_line_end(server);
      return Next::Stop;
    }
  }
  if (server == here) return Next::Go;

  // Batches appended from here on wait for the next run.
  const std::uint64_t size = here;

  std::uint64_t offset = server;
  StallGuard guard;
  while (offset < size) {
    const std::uint64_t length = std::min(chunk_size, size - offset);
    if (auto read = read_at(file.fd, offset, length, window); !read) return std::unexpected(read.error());
    const std::size_t last = window.rfind('\n');
    if (last == std::string::npos) {
      if (size - offset <= chunk_size) break;  // an unfinished last line
      return std::unexpected(line_too_long(chunk_size));
    }
    const std::string_view chunk(window.data(), last + 1);

    auto answer = remote.append_log(device, offset, chunk);
    if (!answer) return std::unexpected(Error::message(std::move(answer.error())));
    if (answer->kind == Appended::Kind::Accepted) {
      report.sent += lines_in(chunk);
    } else if (answer->size > size) {
      report.message = holds_more_after_mismatch(answer->size);
      return Next::Stop;
    }
    if (auto moving = guard.moved(offset, answer->size); !moving) return std::unexpected(moving.error());
    offset = answer->size;
  }
  return Next::Go;
}

// Step 3 for one device: its log down from the length held here. The file is
// locked from reading its length to the last append, so that two processes
// syncing one folder never append the same bytes twice.
Status fetch_log(const Library& library, Remote& remote, const std::string& name, std::uint64_t listed,
                 Report& report) {
  if (log_len(library.path, name) >= listed) return {};

  const fs::path file = log_file(library.path, name);
  std::error_code made;
  fs::create_directories(file.parent_path(), made);
  if (made) return std::unexpected(from_errno(made.value()));
  // Like every append to a log: not through a link, never into a pipe or device.
  auto opened = files::open_regular(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  if (!opened) return std::unexpected(from_errno(opened.error()));
  Fd log(*opened);
  if (const int err = flock_retrying(log.fd, LOCK_EX); err != 0) return std::unexpected(from_errno(err));

  auto length = size_of(log.fd);
  if (!length) return std::unexpected(length.error());
  std::uint64_t here = *length;
  while (here < listed) {
    auto answer = remote.read_log(name, here);
    if (!answer) return std::unexpected(Error::message(std::move(answer.error())));
    const std::string& bytes = answer->bytes;
    if (bytes.empty()) break;
    if (bytes.back() != '\n') return std::unexpected(Error::message("The server sent part of a line of " + name + "'s log."));
    if (auto written = log::write_all_and_sync(log.fd, bytes); !written) return written;
    report.received += lines_in(bytes);
    here += bytes.size();
    if (here >= answer->total) break;
  }
  // Closing the descriptor releases the lock.
  return log.close();
}

// The blob names that live attachments need, each once, in byte order. Kept
// with the fold it came from, so that a sync with nothing new to fetch does
// not walk every attachment again.
std::shared_ptr<const std::vector<std::string>> wanted_blobs(const kept::SharedFold& fold) {
  static kept::Derived<std::vector<std::string>> kept_names;
  return kept_names.get(fold, [](const Fold& folded) {
    std::set<std::string> names;
    for (const Thing& attachment : folded.attachments) {
      if (attachment.deleted) continue;
      const auto name = attachment.get("blob").string();
      if (name && attach::store::is_blob_name(*name)) names.insert(*name);
    }
    return std::vector<std::string>(names.begin(), names.end());
  });
}

// Downloads one blob through a temporary file in its own folder; true when it
// was put in place, false when its contents did not match its name.
Result<bool> download_blob(Remote& remote, const std::string& name, const fs::path& path) {
  const fs::path folder = path.parent_path();
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(from_errno(made.value()));

  // The folder may be shared: whatever lies under the temporary name (a stale
  // file, or a link someone planted) is removed, never written through.
  const fs::path temporary = folder / ("." + name + "." + std::to_string(::getpid()) + ".sync.part");
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(from_errno(errno));
  Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.ok()) return std::unexpected(from_errno(errno));
  // Locked until it has its name, so that a library being opened leaves it;
  // the second descriptor keeps the lock once the first is closed.
  const Fd locked(::flock(out.fd, LOCK_EX) == 0 ? ::dup(out.fd) : -1);
  if (!locked.ok()) {
    const int err = errno;
    out.close();
    ::unlink(temporary.c_str());
    return std::unexpected(from_errno(err));
  }

  std::uint64_t offset = 0;
  for (;;) {
    auto answer = remote.read_blob(name, offset);
    if (!answer) {
      out.close();
      ::unlink(temporary.c_str());
      return std::unexpected(Error::message(std::move(answer.error())));
    }
    if (answer->bytes.empty()) break;
    if (auto written = write_all(out.fd, answer->bytes); !written) return std::unexpected(written.error());
    offset += answer->bytes.size();
    if (offset >= answer->total) break;
  }
  if (::fsync(out.fd) != 0) return std::unexpected(from_errno(errno));
  if (auto closed = out.close(); !closed) return std::unexpected(closed.error());

  auto hashed = attach::hash_file(temporary);
  if (!hashed) return std::unexpected(hashed.error());
  if (!name.starts_with(hashed->sha256 + ".")) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(from_errno(errno));
  return true;
}

bool regular_file_at(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// From this many wanted blobs on, one listing of the blob folder is cheaper
// than a stat of each.
constexpr std::size_t LIST_FROM = 32;

// Which of `wanted` (byte order) are here as regular files, links followed.
std::vector<bool> blobs_here(const fs::path& folder, const std::vector<std::string>& wanted) {
  std::vector<bool> here(wanted.size(), false);
  const auto stat_each = [&] {
    for (std::size_t i = 0; i < wanted.size(); ++i) here[i] = regular_file_at(folder / wanted[i]);
    return here;
  };
  if (wanted.size() < LIST_FROM) return stat_each();
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    // No folder holds none of them; a folder that cannot be listed may still
    // let each name through.
    if (errno == ENOENT || errno == ENOTDIR) return here;
    return stat_each();
  }
  const int dir_fd = ::dirfd(listing);
  bool cut_short = false;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(listing);
    if (item == nullptr) {
      cut_short = errno != 0;
      break;
    }
    const std::string_view name = item->d_name;
    const auto found = std::lower_bound(wanted.begin(), wanted.end(), name);
    if (found == wanted.end() || *found != name) continue;
    bool regular = item->d_type == DT_REG;
    if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
      struct stat info;
      regular = ::fstatat(dir_fd, item->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    here[static_cast<std::size_t>(found - wanted.begin())] = regular;
  }
  ::closedir(listing);
  return cut_short ? stat_each() : here;
}

// Step 5: each wanted blob down, up, or noted as missing.
Status exchange_blobs(const Library& library, Remote& remote, const Summary& summary,
                      const std::vector<std::string>& wanted, std::uint64_t chunk_size, Report& report) {
  const fs::path folder = library.path / "blobs";
  const std::vector<bool> here_now = blobs_here(folder, wanted);
  bool storage_is_full = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string& name = wanted[i];
    const bool here = here_now[i];
    const bool there = summary.blobs.contains(name);
    if (here && there) continue;
    if (there) {
      auto received = download_blob(remote, name, folder / name);
      if (!received) return std::unexpected(received.error());
      if (*received) ++report.files_received;
      else report.files_missing.push_back(name);
    } else if (here) {
      if (storage_is_full) continue;
      auto sent = send_blob(remote, name, folder / name, chunk_size);
      if (!sent) return std::unexpected(sent.error());
      if (!sent->full) {
        ++report.files_sent;
      } else {
        report.message = storage_full(sent->used, sent->limit);
        storage_is_full = true;
      }
    } else {
      report.files_missing.push_back(name);
    }
  }
  return {};
}

}  // namespace

std::uint64_t log_len(const fs::path& folder, std::string_view name) {
  struct stat info;
  if (::stat(log_file(folder, name).c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
}

Result<Sent> send_blob(Remote& remote, std::string_view name, const fs::path& path, std::uint64_t chunk_size) {
  auto opened = files::open_regular(path, O_RDONLY);
  if (!opened) return std::unexpected(from_errno(opened.error()));
  Fd file(*opened);
  auto measured = size_of(file.fd);
  if (!measured) return std::unexpected(measured.error());
  const std::uint64_t size = *measured;

  std::string chunk;
  std::uint64_t offset = 0;
  StallGuard guard;
  for (;;) {
    const std::uint64_t length = std::min(chunk_size, size - offset);
    const bool final = size - offset <= chunk_size;
    if (auto read = read_at(file.fd, offset, length, chunk); !read) return std::unexpected(read.error());
    auto answer = remote.upload_blob(name, offset, size, final, chunk);
    if (!answer) return std::unexpected(Error::message(std::move(answer.error())));
    switch (answer->kind) {
      case Uploaded::Kind::Exists:
        return Sent{};
      case Uploaded::Kind::Full:
        return Sent{true, answer->used, answer->limit};
      case Uploaded::Kind::Accepted:
        if (final) return Sent{};
        break;
      case Uploaded::Kind::Mismatch:
        break;
    }
    const std::uint64_t next = std::min(answer->size, size);
    if (auto moving = guard.moved(offset, next); !moving) return std::unexpected(moving.error());
    offset = next;
  }
}

Result<Report> sync(const Library& library, Remote& remote) { return sync_in_chunks(library, remote, CHUNK_SIZE); }

Result<Report> sync_in_chunks(const Library& library, Remote& remote, std::uint64_t chunk_size) {
  auto summary = remote.summary();
  if (!summary) return std::unexpected(Error::message(std::move(summary.error())));
  Report report;
  report.used = summary->used;
  report.limit = summary->limit;

  auto sending = send_own_log(library, remote, *summary, chunk_size, report);
  if (!sending) return std::unexpected(sending.error());
  if (*sending == Next::Stop) return report;

  for (const auto& [name, listed] : summary->logs) {
    if (name == library.device || !hlc::is_device_id(name)) continue;
    if (auto fetched = fetch_log(library, remote, name, listed, report); !fetched)
      return std::unexpected(fetched.error());
  }

  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  if (auto exchanged = exchange_blobs(library, remote, *summary, *wanted_blobs(fold), chunk_size, report);
      !exchanged)
    return std::unexpected(exchanged.error());
  return report;
}

}  // namespace vexo_cite::sync
