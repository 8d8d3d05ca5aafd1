#pragma once
// Device log files: one append-only "{device}.jsonl" per device in a library's
// "log" folder, one entry per line (see entry.hpp for the line form).
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"

namespace vexo_cite::log {

// One line that did not parse.
struct Malformed {
  std::filesystem::path file;
  std::size_t line = 0;  // 1-based; blank lines count
  std::string message;
  bool torn = false;  // the file's last line, and the file does not end in "\n"
  bool operator==(const Malformed&) const = default;
};

// What reading a log folder gives: every entry sorted by stamp (stable:
// equal stamps keep file order, then line order), and the lines that did not parse.
struct Read {
  std::vector<Entry> entries;
  std::vector<Malformed> malformed;
};

// The appender of one device's log file. Holds no open file.
struct Writer {
  std::string device;
  std::filesystem::path path;

  static Result<Writer> open(const std::filesystem::path& folder, std::string device);
  // One batch: one buffer, one open, one exclusive flock, one write loop, one fsync.
  Status append(std::span<const Entry> entries) const;
};

Result<Read> read_all(const std::filesystem::path& folder);
Status read_one(const std::filesystem::path& file, Read& into);
Status write_all_and_sync(int fd, std::string_view bytes);

}  // namespace vexo_cite::log
