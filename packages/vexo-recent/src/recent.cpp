#include "vexo_recent/recent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "files.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_recent/entry.hpp"
#include "vexo_recent/location.hpp"

namespace vexo_recent {

namespace fs = std::filesystem;
using vexo_cite::Error;
using vexo_cite::Status;

namespace {

// The suite's applications. This program is "cite" and opens library
// folders; the others open documents, which are regular files.
constexpr std::string_view FOLDER_APP = "cite";
constexpr std::array<std::string_view, 6> FILE_APPS = {"write", "sheet", "slides", "draw", "notes", "read"};

// Symbolic links are followed, so a link to a folder counts as a folder.
bool opens(std::string_view app, const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  if (app == FOLDER_APP) return S_ISDIR(info.st_mode);
  return std::ranges::find(FILE_APPS, app) != FILE_APPS.end() && S_ISREG(info.st_mode);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Opens, writes everything and closes; the first failure wins. Only a
// regular file is written: a pipe put at the log's name would hold the open
// (and the command behind it) for ever.
Status write_file(const fs::path& file, int flags, std::string_view bytes) {
  const auto fd = vexo_cite::files::open_regular(file, flags | O_WRONLY | O_CREAT, 0666);
  if (!fd) return std::unexpected(Error::io_errno(fd.error()));
  Status written = write_all(*fd, bytes);
  if (::close(*fd) != 0 && written) written = std::unexpected(Error::io_errno(errno));
  return written;
}

Status compact_unlocked(const fs::path& log) {
  const std::vector<std::string> all = lines(log);
  std::vector<RecentEntry> kept;
  std::unordered_set<std::string> paths;
  for (auto line = all.rbegin(); line != all.rend() && kept.size() < KEPT_ENTRIES; ++line) {
    auto entry = from_line(*line);
    if (entry && paths.insert(entry->path).second) kept.push_back(std::move(*entry));
  }
  std::string bytes;
  for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) bytes += to_line(*entry);

  // The process id keeps two processes compacting at once apart; threads of
  // this one are kept apart by the lock in `record`.
  fs::path temporary = log;
  temporary.replace_extension("jsonl." + std::to_string(::getpid()) + ".part");
  if (auto written = write_file(temporary, O_TRUNC, bytes); !written) return written;
  if (::rename(temporary.c_str(), log.c_str()) != 0) return std::unexpected(Error::io_errno(errno));
  return {};
}

// Two threads of this process may record at once (the command thread and a
// dialog's worker); in a compaction they would share one temporary file.
std::mutex& recording() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::vector<std::string> lines(const fs::path& file) {
  // Never waits on a pipe or device put at the file's name.
  const auto read = vexo_cite::files::read(file);
  if (!read) return {};
  const std::string& bytes = *read;
  if (!vexo_cite::unicode::is_utf8(bytes)) return {};

  std::vector<std::string> out;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return out;
}

Status compact_app_log(const fs::path& log) {
  const std::lock_guard hold(recording());
  return compact_unlocked(log);
}

Status record(std::string_view app, const fs::path& path, std::string_view title) {
  const std::lock_guard hold(recording());
  const auto suite = state_root();
  if (!suite) return std::unexpected(Error::message("Kestrovane has no state directory for recent files"));
  const std::string opened = opened_text(std::chrono::system_clock::now());
  if (!opens(app, path)) return std::unexpected(Error::message("Kestrovane refused an invalid recent document"));

  const RecentEntry entry{
      .app = std::string(app),
      .path = canonical_string(path),
      .title = vexo_cite::unicode::lossy_utf8(vexo_cite::unicode::trim(title)),
      .opened = opened,
  };
  const fs::path log = log_path(*suite, app);
  if (!log.has_parent_path()) return std::unexpected(Error::message("the recent-file path has no parent"));
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  if (ec) return std::unexpected(Error::io_errno(ec.value()));
  // One write on a file opened for appending, so that another process
  // appending at the same moment cannot split the line.
  if (auto appended = write_file(log, O_APPEND, to_line(entry)); !appended) return appended;

  if (lines(log).size() > MOST_LINES) return compact_unlocked(log);
  return {};
}

}  // namespace vexo_recent
