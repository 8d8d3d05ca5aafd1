// How every editing operation writes: observe every stamp of the log for the
// clock (the kept fold's, when this process keeps one), then append one batch.
#include "vexo_cite/filing.hpp"

#include "filing_batch.hpp"
#include "log_stamps.hpp"
#include "vexo_cite/kept.hpp"

namespace vexo_cite::filing {

Result<Clock> clock_for(const Library& library, std::uint64_t now) {
  // A fold kept up to the log has seen every stamp in it already; only
  // without one is every log read again for them.
  if (auto fold = kept::state_if_kept(library); fold && *fold) return (*fold)->clock(library.device, now);
  return log_stamps::observed_clock(library.log_folder(), library.device, now);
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
