#pragma once
// One line of the recent-documents log. The suite's other applications read
// and write the same files, so the line form is fixed: a compact JSON object
// with the keys in this order, text beyond ASCII as UTF-8, one line feed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vexo_recent {

struct RecentEntry {
  std::string app;     // the application id
  std::string path;    // the canonical text of the opened document or folder
  std::string title;   // trimmed
  std::string opened;  // UTC, YYYY-MM-DDTHH:MM:SSZ

  bool operator==(const RecentEntry&) const = default;
};

// The entry as one line of the log, line feed included.
std::string to_line(const RecentEntry& entry);

// A line of the log read back: an object holding each of the four keys once,
// each a text; other keys are ignored. None for anything else.
std::optional<RecentEntry> from_line(std::string_view line);

// A time in the form of "opened", truncated to the whole second.
std::string opened_text(std::chrono::system_clock::time_point when);

}  // namespace vexo_recent
