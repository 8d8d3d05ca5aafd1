#include "log_stamps.hpp"

#include <algorithm>

#include "entry_scan.hpp"
#include "files.hpp"
#include "log_lines.hpp"

namespace vexo_cite::log_stamps {

Result<std::vector<Stamp>> read_all(const std::filesystem::path& folder) {
  auto paths = log_lines::log_files(folder);
  if (!paths) return std::unexpected(paths.error());
  std::vector<Stamp> stamps;
  entry_scan::ScannedEntry entry;
  entry_scan::Texts texts;
  for (const auto& file : *paths) {
    auto bytes = files::read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    stamps.reserve(stamps.size() + bytes->size() / 160);
    // The same lines the entry reader takes: a line it refuses has no stamp.
    log_lines::for_each_line(*bytes, [&](const log_lines::Line& line) {
      if (line.utf8 && entry_scan::scan_line(line.text, entry, texts)) stamps.push_back({entry.millis, entry.counter});
      texts.clear();
    });
  }
  // Equal milliseconds and counters are equal to a clock whatever their
  // devices, so this order observes exactly as the full stamp order does.
  std::sort(stamps.begin(), stamps.end(), [](const Stamp& a, const Stamp& b) {
    return a.millis != b.millis ? a.millis < b.millis : a.counter < b.counter;
  });
  return stamps;
}

Result<Clock> observed_clock(const std::filesystem::path& folder, std::string device, std::uint64_t now) {
  auto stamps = read_all(folder);
  if (!stamps) return std::unexpected(stamps.error());
  Clock clock(std::move(device));
  for (const Stamp& seen : *stamps) clock.observe(Hlc{seen.millis, seen.counter, {}}, now);
  return clock;
}

}  // namespace vexo_cite::log_stamps
