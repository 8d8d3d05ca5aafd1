// Library::state: every log read and folded, on every call. This is the road
// every command, sync and service request takes, so it reads the files with the
// same rules as log::read_all but never builds an Entry: each line is checked
// exactly as Entry::parse_line checks it, and a value becomes a Json only when
// its write wins.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "entry_scan.hpp"
#include "fold_builder.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite {

namespace {

namespace fs = std::filesystem;

// Names whose extension is exactly "jsonl" (a name that is only ".jsonl" has none).
bool is_log_name(std::string_view name) { return name.size() > 6 && name.ends_with(".jsonl"); }

// The log files of the folder in byte order of their names; none when the
// folder cannot be looked at.
Result<std::vector<fs::path>> log_files(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::vector<fs::path>{};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Error::io(ec.message()));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_log_name(it->path().filename().native())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

// The whole file; the read ends at the end the file has when it is reached.
Result<std::string> read_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io_errno(errno));
  struct stat info {};
  // One byte more than the size, so that the read which finds the end needs no room of its own.
  std::size_t room = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
  std::string bytes;
  std::size_t size = 0;
  while (true) {
    if (size == bytes.size()) {
      // Grown without being cleared: read() fills what is kept.
      bytes.resize_and_overwrite(std::max(room, bytes.size() * 2), [](char*, std::size_t n) { return n; });
    }
    const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(Error::io_errno(err));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

}  // namespace

Result<Fold> Library::state() const {
  auto files = log_files(log_folder());
  if (!files) return std::unexpected(files.error());
  std::vector<std::string> contents;
  contents.reserve(files->size());
  std::size_t total = 0;
  for (const fs::path& file : *files) {
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    total += bytes->size();
    contents.push_back(std::move(*bytes));
  }

  fold_build::Builder builder(total / 160);
  entry_scan::Texts texts;
  entry_scan::ScannedEntry line;
  for (const std::string& content : contents) {
    const char* p = content.data();
    const char* end = p + content.size();
    while (p < end) {
      const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!stop) stop = end;
      if (entry_scan::scan_line(std::string_view(p, static_cast<std::size_t>(stop - p)), line, texts))
        builder.add(line.millis, line.counter, line.device, fold_build::kind_of(line.entity), line.id, line.field,
                    {nullptr, line.value}, line.schema);
      p = stop + 1;
    }
  }
  return builder.finish();
}

}  // namespace vexo_cite
