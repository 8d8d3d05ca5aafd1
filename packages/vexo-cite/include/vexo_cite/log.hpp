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

// An entry of a log folder with a log's name that cannot be a device's log: a
// link, a folder, a pipe, a file that cannot be read or that is mostly holes.
// Every reader passes it over, so that one stray entry never makes a library
// unopenable; it is named to the user instead.
struct Stray {
  std::filesystem::path path;
  std::string why;  // "a folder, not a file"
  bool operator==(const Stray&) const = default;
};

// What reading a log folder gives: every entry sorted by stamp (stable:
// equal stamps keep file order, then line order), the lines that did not
// parse, and the entries passed over.
struct Read {
  std::vector<Entry> entries;
  std::vector<Malformed> malformed;
  std::vector<Stray> strays;
};

// The lines of one batch for one device's log, built entry by entry: a large
// batch is held once, as the lines it will write, and not also as entries.
// The lines lie in pieces of a few MiB, so that a growing batch is never
// copied into a buffer twice its size.
class Batch {
 public:
  explicit Batch(std::string device);
  // Takes the entry's line, or refuses it: stamped by another device, or a
  // value nested deeper than the readers take. A refused entry adds nothing.
  Status add(const Entry& entry);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::string& device() const { return device_; }
  // A spare "\n", then every line ending in "\n", each line within one piece.
  const std::vector<std::string>& pieces() const { return pieces_; }

  static constexpr std::size_t PIECE = std::size_t{4} << 20;

 private:
  std::string device_;
  std::vector<std::string> pieces_;
  std::size_t count_ = 0;
};

// The appender of one device's log file. Holds no open file.
struct Writer {
  std::string device;
  std::filesystem::path path;

  static Result<Writer> open(const std::filesystem::path& folder, std::string device);
  // One batch: one buffer, one open, one exclusive flock, one write loop, one
  // fsync; whole or not at all. A batch of several entries is noted first (a
  // note in the library's "cache" folder, forced to disk), so that a batch
  // whose writer is killed part of the way is cut off by the next one to
  // settle the log; a write that fails is cut back at once, and the error
  // says so.
  Status append(std::span<const Entry> entries) const;
  Status append(const Batch& batch) const;
};

// Cuts off a batch that a killed writer left part of in the device's log.
// A log being written to, or one that cannot be written, is left alone, and
// nothing is answered: opening a library goes on whatever happens here.
void settle(const std::filesystem::path& folder, std::string_view device);

// The length of a log file holding only whole batches: taken under the log's
// lock once a batch left part of the way is cut off. 0 for a missing file.
Result<std::uint64_t> whole_batches_length(const std::filesystem::path& file);

Result<Read> read_all(const std::filesystem::path& folder);
// The entries of a log folder that every reader passes over, in path order.
Result<std::vector<Stray>> strays(const std::filesystem::path& folder);
// One sentence naming them for the user; empty when there are none.
std::string strays_sentence(const std::vector<Stray>& strays);
Status read_one(const std::filesystem::path& file, Read& into);
Status write_all_and_sync(int fd, std::string_view bytes);

}  // namespace vexo_cite::log
