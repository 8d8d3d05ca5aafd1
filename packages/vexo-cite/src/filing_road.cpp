// The write road every editing operation shares: observe the whole log, then
// append one batch.
#include "vexo_cite/filing.hpp"

#include <algorithm>
#include <utility>

#include "entry_scan.hpp"
#include "filing_batch.hpp"
#include "log_lines.hpp"

namespace vexo_cite::filing {

// Only the stamps matter here, so the lines are scanned as Library::state
// scans them, without building entries; the lines taken are the ones
// log::read_all takes. The clock reads a stamp's milliseconds and counter
// only, so stamps that differ in their device alone may come in any order.
Result<Clock> clock_for(const Library& library, std::uint64_t now) {
  auto files = log_lines::log_files(library.log_folder());
  if (!files) return std::unexpected(files.error());
  std::vector<std::pair<std::uint64_t, std::uint16_t>> stamps;
  for (const auto& file : *files) {
    auto bytes = files::read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    entry_scan::Texts texts;
    entry_scan::ScannedEntry scanned;
    log_lines::for_each_line(*bytes, [&](const log_lines::Line& line) {
      if (line.utf8 && entry_scan::scan_line(line.text, scanned, texts))
        stamps.emplace_back(scanned.millis, scanned.counter);
    });
  }
  std::sort(stamps.begin(), stamps.end());
  Clock clock(library.device);
  for (const auto& [millis, counter] : stamps) clock.observe(Hlc{millis, counter, {}}, now);
  return clock;
}

Status write(const Library& library, std::vector<Entry> entries) {
  if (entries.empty()) return {};
  auto writer = library.writer();
  if (!writer) return std::unexpected(writer.error());
  return writer->append(entries);
}

Status stamp_and_write(const Library& library, Clock& clock, std::uint64_t now, std::vector<Change> changes) {
  std::vector<Entry> entries;
  entries.reserve(changes.size());
  for (Change& change : changes)
    entries.push_back(Entry::make(clock.stamp(now), std::move(change.entity), std::move(change.id),
                                  std::move(change.field), std::move(change.value)));
  return write(library, std::move(entries));
}

Status write_changes(const Library& library, std::uint64_t now, std::vector<Change> changes) {
  auto clock = clock_for(library, now);
  if (!clock) return std::unexpected(clock.error());
  return stamp_and_write(library, *clock, now, std::move(changes));
}

}  // namespace vexo_cite::filing
