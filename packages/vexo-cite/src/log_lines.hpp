#pragma once
// How a log folder's bytes become lines. Every reader of the log goes through
// this, so that all of them take the same files and skip the same lines.
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"  // files::read_file: a log file in one read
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
