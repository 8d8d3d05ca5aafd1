/*
 * Gives a writer a clock that has taken in the stamps of a whole log folder. read_all scans the
 * files' lines and packs the stamp of each readable entry into one word, observed puts the words
 * in order and feeds them to a new Clock, and observed_clock runs the two in turn. A folder or
 * file that cannot be read ends the run with its error, so no clock is built from part of a log.
 */
#include "log_stamps.hpp"

#include <algorithm>

#include "entry_scan.hpp"
#include "files.hpp"
#include "log_lines.hpp"

namespace vexo_cite::log_stamps {

namespace {

// Each device's file is written in stamp order, so the stamps come as a few
// ascending runs: merging them is linear where a sort is not.
void sort_runs(std::vector<std::uint64_t>& stamps) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 1; i < stamps.size(); ++i)
    if (stamps[i] < stamps[i - 1]) {
      starts.push_back(i);
      // With more than 64 runs the input is no longer nearly ordered, and one full sort replaces
      // the merging.
      if (starts.size() > 64) {
        std::sort(stamps.begin(), stamps.end());
        return;
      }
    }
  while (starts.size() > 1) {
    std::vector<std::size_t> merged;
    // Each pass merges neighbouring runs in pairs and carries an odd last one over. Runs starting
    // at 0, 3 and 5 of 9 stamps become runs at 0 and 5, then one run.
    for (std::size_t r = 0; r < starts.size(); r += 2) {
      merged.push_back(starts[r]);
      if (r + 1 == starts.size()) break;
      const std::size_t end = r + 2 < starts.size() ? starts[r + 2] : stamps.size();
      std::inplace_merge(stamps.begin() + static_cast<std::ptrdiff_t>(starts[r]),
                         stamps.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]),
                         stamps.begin() + static_cast<std::ptrdiff_t>(end));
    }
    starts = std::move(merged);
  }
}

}  // namespace

Clock observed(std::span<const std::uint64_t> seen, std::string device, std::uint64_t now) {
  std::vector<std::uint64_t> stamps(seen.begin(), seen.end());
  sort_runs(stamps);
  Clock clock(std::move(device));
  Hlc stamp;
  for (std::uint64_t packed : stamps) {
    // The counter fills the low 16 bits, so plain integer order of the words is millisecond order
    // first and counter order within it.
    stamp.millis = packed >> 16;
    stamp.counter = static_cast<std::uint16_t>(packed & 0xFFFF);
    clock.observe(stamp, now);
  }
  return clock;
}

Result<std::vector<std::uint64_t>> read_all(const std::filesystem::path& folder) {
  auto paths = log_lines::log_files(folder);
  if (!paths) return std::unexpected(paths.error());
  std::vector<std::uint64_t> stamps;
  entry_scan::ScannedEntry entry;
  entry_scan::Texts texts;
  for (const auto& file : *paths) {
    auto bytes = files::read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    stamps.reserve(stamps.size() + bytes->size() / 160);
    // The same lines the entry reader takes: a line it refuses has no stamp.
    log_lines::for_each_raw_line(*bytes, [&](std::string_view line) {
      texts.clear();
      if (entry_scan::scan_line(line, entry, texts)) stamps.push_back(entry.millis << 16 | entry.counter);
    });
  }
  return stamps;
}

Result<Clock> observed_clock(const std::filesystem::path& folder, std::string device, std::uint64_t now) {
  auto stamps = read_all(folder);
  if (!stamps) return std::unexpected(stamps.error());
  return observed(*stamps, std::move(device), now);
}

}  // namespace vexo_cite::log_stamps
