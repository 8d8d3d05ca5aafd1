#pragma once
// How a log folder's bytes become lines. Every reader of the log goes through
// this, so that all of them take the same files and skip the same lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"  // files::read_file: a log file in one read
#include "large_pages.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/log.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::log_lines {

// A name whose extension is exactly "jsonl": not "x.JSONL", "x.jsonl.bak", or
// ".jsonl" (a name that is only a leading dot and the extension).
bool is_log_file_name(std::string_view name);

// What a log folder holds: the log files in path order, and the entries with
// a log's name that cannot be a device's log, which no reader opens.
struct Listing {
  std::vector<std::filesystem::path> files;
  std::vector<log::Stray> strays;
};

// Lists a log folder without following a link or opening anything that could
// block. Nothing when the folder's metadata cannot be read (it does not exist
// yet); listing errors are I/O errors.
Result<Listing> list(const std::filesystem::path& folder);

// The log files of a folder in path order (list(folder).files).
Result<std::vector<std::filesystem::path>> log_files(const std::filesystem::path& folder);

// Why an entry of that name cannot be a device's log, or nothing when it can.
// `info` is the entry's lstat.
std::optional<std::string> why_not_a_log(const std::filesystem::path& path, const struct stat& info);

// The Malformed message of a line that is not UTF-8 (a write cut inside a character).
std::string not_utf8_message(std::string_view line);

// Calls visit(std::string_view) for every line of a file's bytes that is not
// empty, without its "\n": the last one too when the bytes do not end in "\n".
// The readers that need no line numbers use this; which lines read is
// the line reader's to say.
template <class Visit>
void for_each_raw_line(std::string_view bytes, Visit&& visit) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!stop) stop = end;
    if (stop > p) visit(std::string_view(p, static_cast<std::size_t>(stop - p)));
    p = stop + 1;
  }
}

// The one buffer a reading of many files goes through, kept between them.
using ReadBuffer = std::vector<char, large_pages::Allocator<char>>;

// What a file is read in: one large page, which stays warm in the caches
// from the read to the visit, and which a reading faults in only once.
inline constexpr std::size_t READ_CHUNK = large_pages::LARGE_PAGE;

// What a chunked reading leaves of a file's end, for a reader that goes on
// from there later: the bytes after its last "\n" (a torn last line, or
// nothing), and up to `keep` bytes just before them.
struct Ending {
  std::size_t keep = 0;
  std::string before;
  std::string torn;
};

// Calls visit(std::string_view) for exactly the lines for_each_raw_line would
// give on the file's whole bytes, reading the file `chunk` bytes at a time into
// `buffer` (grown for a line longer than that). A line's view is valid only
// during its visit. Answers the bytes read, or the errno of a failed open or read;
// fills `ending`, when given, from the bytes read.
template <class Visit>
std::expected<std::size_t, int> for_each_raw_line_of_file(const std::filesystem::path& file, ReadBuffer& buffer,
                                                          Visit&& visit, std::size_t chunk = READ_CHUNK,
                                                          Ending* ending = nullptr) {
  auto opened = files::open_regular(file, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  // A small file needs no more than its size (and one byte to see its end).
  std::size_t wanted = chunk;
  if (struct stat info; ::fstat(fd, &info) == 0 && info.st_size >= 0)
    wanted = std::min(chunk, static_cast<std::size_t>(info.st_size) + 1);
  if (buffer.size() < wanted) buffer.resize(wanted);
  if (ending) {
    ending->before.clear();
    ending->torn.clear();
  }
  std::size_t held = 0;  // an unfinished line at the front of the buffer
  std::size_t total = 0;
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    const char* fresh = buffer.data() + held;
    const char* end = fresh + got;
    const void* newline = ::memrchr(fresh, '\n', static_cast<std::size_t>(got));
    if (!newline) {
      held += static_cast<std::size_t>(got);
      continue;
    }
    const char* rest = static_cast<const char*>(newline) + 1;
    const std::string_view lines(buffer.data(), static_cast<std::size_t>(rest - buffer.data()));
    for_each_raw_line(lines, visit);
    if (ending) {
      // The bytes before these lines ended at their start: a short run of
      // lines takes what it lacks from them.
      if (lines.size() >= ending->keep) {
        ending->before.assign(lines.substr(lines.size() - ending->keep));
      } else {
        ending->before.append(lines);
        ending->before.erase(0, ending->before.size() - std::min(ending->before.size(), ending->keep));
      }
    }
    held = static_cast<std::size_t>(end - rest);
    std::memmove(buffer.data(), rest, held);
  }
  ::close(fd);
  if (held > 0) visit(std::string_view(buffer.data(), held));
  if (ending) ending->torn.assign(buffer.data(), held);
  return total;
}

// One line of a log file that is not blank.
struct Line {
  std::string_view text;    // without its "\n"
  std::size_t number = 0;   // 1-based; blank lines count
  bool torn = false;        // the file's last line, and the file does not end in "\n"
  bool utf8 = true;         // false: the line is Malformed whatever it holds
};

// Calls visit(const Line&) for every line of a file's bytes in order, passing
// over the blank ones (empty, or Unicode white space only). A line that is not
// UTF-8 is not blank: it is visited with utf8 false.
template <class Visit>
void for_each_line(std::string_view bytes, Visit&& visit) {
  const bool ends_cut = bytes.empty() || bytes.back() != '\n';
  std::size_t start = 0;
  for (std::size_t number = 1;; ++number) {
    const char* from = bytes.data() + start;
    const std::size_t left = bytes.size() - start;
    const void* newline = left == 0 ? nullptr : std::memchr(from, '\n', left);
    const bool last = newline == nullptr;
    const std::size_t length = last ? left : static_cast<std::size_t>(static_cast<const char*>(newline) - from);
    Line line{std::string_view(from, length), number, last && ends_cut, true};
    if (!unicode::is_utf8(line.text)) {
      line.utf8 = false;
      visit(line);
    } else if (length != 0 && (line.text[0] == '{' || !unicode::trim(line.text).empty())) {
      // Entries begin with "{"; only other lines need the white-space test.
      visit(line);
    }
    if (last) break;
    start += length + 1;
  }
}

}  // namespace vexo_cite::log_lines
