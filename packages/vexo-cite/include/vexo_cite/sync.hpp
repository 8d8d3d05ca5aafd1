#pragma once
// The sync engine: brings one library folder and the cloud's copy of it level
// with each other. Logs are append-only and blobs are named by their contents,
// so the only state a run needs is the length of every file on both sides; a
// run that was cut off is continued by the next one from those lengths.
//
// One run: the remote's summary; this computer's log up in chunks of whole
// lines; every other device's log down; a fold to learn which blobs the live
// attachments need; those blobs down or up; a report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::sync {

inline constexpr std::uint64_t CHUNK_SIZE = 1048576;

using Sizes = std::map<std::string, std::uint64_t, std::less<>>;

// What the remote holds for the library.
struct Summary {
  Sizes logs;   // log name (device id) -> bytes held
  Sizes blobs;  // blob name -> size; only the names are used
  std::uint64_t used = 0;
  std::optional<std::uint64_t> limit;
  bool operator==(const Summary&) const = default;
};

// What one run achieved.
struct Report {
  std::uint64_t sent = 0;      // lines of this computer's log the remote accepted
  std::uint64_t received = 0;  // lines appended to other devices' logs
  std::uint64_t files_sent = 0;
  std::uint64_t files_received = 0;
  std::vector<std::string> files_missing;  // in the order of the walk
  std::uint64_t used = 0;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> message;
  bool operator==(const Report&) const = default;
};

// The answer to `Remote::append_log`.
struct Appended {
  enum class Kind { Accepted, Mismatch };
  Kind kind = Kind::Accepted;
  std::uint64_t size = 0;  // the length the remote holds of the log

  static Appended accepted(std::uint64_t size) { return {Kind::Accepted, size}; }
  static Appended mismatch(std::uint64_t size) { return {Kind::Mismatch, size}; }
  bool operator==(const Appended&) const = default;
};

// The answer to `Remote::upload_blob`.
struct Uploaded {
  enum class Kind { Exists, Accepted, Mismatch, Full };
  Kind kind = Kind::Exists;
  std::uint64_t size = 0;  // Accepted: stored up to; Mismatch: the length held
  std::uint64_t used = 0;  // Full only, 0 when the remote did not say
  std::uint64_t limit = 0;

  static Uploaded exists() { return {Kind::Exists, 0, 0, 0}; }
  static Uploaded accepted(std::uint64_t size) { return {Kind::Accepted, size, 0, 0}; }
  static Uploaded mismatch(std::uint64_t size) { return {Kind::Mismatch, size, 0, 0}; }
  static Uploaded full(std::uint64_t used, std::uint64_t limit) { return {Kind::Full, 0, used, limit}; }
  bool operator==(const Uploaded&) const = default;
};

// Bytes from an offset on, and the total length the remote holds.
struct Piece {
  std::string bytes;
  std::uint64_t total = 0;
  bool operator==(const Piece&) const = default;
};

// Every failure of an operation is one sentence for the user, which the engine
// passes on unchanged.
template <class T>
using Answer = std::expected<T, std::string>;

// The engine's only way to the cloud. Each operation blocks until its answer
// has been read; the engine never makes two calls at once.
class Remote {
 public:
  virtual ~Remote() = default;
  virtual Answer<Summary> summary() = 0;
  virtual Answer<Appended> append_log(std::string_view name, std::uint64_t offset, std::string_view bytes) = 0;
  virtual Answer<Piece> read_log(std::string_view name, std::uint64_t offset) = 0;
  virtual Answer<Uploaded> upload_blob(std::string_view name, std::uint64_t offset, std::uint64_t size, bool final,
                                       std::string_view bytes) = 0;
  virtual Answer<Piece> read_blob(std::string_view name, std::uint64_t offset) = 0;
};

// How one blob upload ended when it did not fail.
struct Sent {
  bool full = false;  // the account's storage is full; the blob was not sent
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
  bool operator==(const Sent&) const = default;
};

Result<Report> sync(const Library& library, Remote& remote);
Result<Report> sync_in_chunks(const Library& library, Remote& remote, std::uint64_t chunk_size);

// The length of "log/{name}.jsonl" in the folder (links followed), 0 when it
// cannot be read.
std::uint64_t log_len(const std::filesystem::path& folder, std::string_view name);

// Uploads one blob from offset 0, one chunk in memory at a time.
Result<Sent> send_blob(Remote& remote, std::string_view name, const std::filesystem::path& path,
                       std::uint64_t chunk_size);

}  // namespace vexo_cite::sync
