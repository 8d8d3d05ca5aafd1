#pragma once
// A library folder: "library.json" (the marker), "log" (one file per device),
// "blobs" (attachments) and "cache". The handle holds no open file and caches
// nothing: every operation reads what it needs afresh.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/log.hpp"

namespace vexo_cite {

// The contents of library.json.
struct Marker {
  std::string format;  // always "scrivela-library"
  std::string id;
  std::uint32_t schema = 1;

  // The exact pretty bytes: five lines, two-space indent, no final line feed.
  std::string pretty() const;
  // Reads the marker; the error is the JSON reader's text.
  static std::expected<Marker, std::string> parse(std::string_view bytes);
};

// This computer's own state outside every library ("devices/{library id}").
Result<std::filesystem::path> account_store();

struct Library {
  std::filesystem::path path;
  std::string id;
  std::string device;

  static Result<std::filesystem::path> default_path();
  static Result<Library> open_default();
  static Result<Library> open(const std::filesystem::path& path);
  static Result<Library> create(const std::filesystem::path& path);

  Status adopt(std::string_view new_id);
  Result<bool> is_empty() const;
  Result<Fold> state() const;
  Result<log::Read> read() const;
  Result<log::Writer> writer() const;
  Status set_author(std::string_view author, std::uint64_t now) const;

  std::filesystem::path log_folder() const { return path / "log"; }
};

}  // namespace vexo_cite
