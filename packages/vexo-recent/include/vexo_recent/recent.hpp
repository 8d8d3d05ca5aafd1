#pragma once
// Recording an opened document in the suite's recent-documents log. Every
// call goes to the disk afresh; nothing is kept between calls. The log only
// grows by appends until it passes 200 lines, then is compacted at once to
// the 50 newest paths.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"

namespace vexo_recent {

// The longest log left alone, and what a compaction keeps.
inline constexpr std::size_t MOST_LINES = 200;
inline constexpr std::size_t KEPT_ENTRIES = 50;

// Appends one entry for `path` to the log of `app` and compacts the log when
// it has grown too long. Fails with "Kestrovane has no state directory for
// recent files", "Kestrovane refused an invalid recent document" (an unknown
// app, or a path that is not what the app opens; nothing written) or the
// operating system's text. Calls within this process are serialised.
vexo_cite::Status record(std::string_view app, const std::filesystem::path& path, std::string_view title);

// The file's lines without their line feeds (and a carriage return before
// one). None when the file cannot be read or is not UTF-8.
std::vector<std::string> lines(const std::filesystem::path& file);

// Rewrites a log as its newest entry of each of the 50 most recently opened
// paths, oldest first, dropping lines that do not read back. The new content
// goes to "{name}.jsonl.{pid}.part" beside the log and is renamed over it.
vexo_cite::Status compact_app_log(const std::filesystem::path& log);

}  // namespace vexo_recent
