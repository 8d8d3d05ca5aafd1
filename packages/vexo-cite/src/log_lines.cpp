#include "log_lines.hpp"

#include "vexo_cite/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vexo_cite::log_lines {

namespace fs = std::filesystem;

bool is_log_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

namespace {

// A log is only ever appended to, so it has no holes; a file that is mostly
// holes (a sparse file of many gigabytes) would be read as gigabytes of NUL
// bytes, none of them an entry.
constexpr off_t MOST_HOLES_ALLOWED = off_t{1} << 20;

// The bytes of the file's holes, counted without reading it; 0 where the
// file system cannot tell.
off_t hole_bytes(int fd, off_t size) {
  off_t holes = 0;
  off_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) return errno == ENXIO ? holes + (size - at) : 0;
    holes += data - at;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return 0;
    at = hole;
  }
  return holes;
}

std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

}  // namespace

std::optional<std::string> why_not_a_log(const fs::path& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return kind_of(info.st_mode) + ", not a file";
  // Opened only to be looked at: not through a link, and without waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot be read: " + Error::io_errno(errno).text;
  struct stat opened;
  std::optional<std::string> why;
  if (::fstat(fd, &opened) != 0) why = "cannot be read: " + Error::io_errno(errno).text;
  else if (!S_ISREG(opened.st_mode)) why = kind_of(opened.st_mode) + ", not a file";
  else if (hole_bytes(fd, opened.st_size) > MOST_HOLES_ALLOWED)
    why = "a file of " + std::to_string(opened.st_size) + " bytes that are mostly holes, which no log has";
  ::close(fd);
  return why;
}

Result<Listing> list(const fs::path& folder) {
  Listing listing;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return listing;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Error::io_at("list", folder, ec.value()));
  // A listing cut short would pass for a whole one: a writer would then stamp
  // below entries it never saw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_log_file_name(path.filename().native())) continue;
    struct stat entry;
    // Gone since the listing: nothing to read, nothing to name.
    if (::lstat(path.c_str(), &entry) != 0) {
      if (errno != ENOENT) listing.strays.push_back({path, "cannot be looked at: " + Error::io_errno(errno).text});
      continue;
    }
    if (auto why = why_not_a_log(path, entry)) listing.strays.push_back({path, std::move(*why)});
    else listing.files.push_back(path);
  }
  if (ec) return std::unexpected(Error::io_at("list", folder, ec.value()));
  // One folder: path order is byte order of the names.
  const auto by_name = [](const auto& a, const auto& b) { return a < b; };
  std::sort(listing.files.begin(), listing.files.end(),
            [&](const fs::path& a, const fs::path& b) { return by_name(a.native(), b.native()); });
  std::sort(listing.strays.begin(), listing.strays.end(),
            [&](const log::Stray& a, const log::Stray& b) { return by_name(a.path.native(), b.path.native()); });
  return listing;
}

Result<std::vector<fs::path>> log_files(const fs::path& folder) {
  auto listing = list(folder);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->files);
}

std::string not_utf8_message(std::string_view line) {
  return "invalid UTF-8 at byte " + std::to_string(unicode::first_ill_formed(line) + 1) + " of the line";
}

}  // namespace vexo_cite::log_lines
