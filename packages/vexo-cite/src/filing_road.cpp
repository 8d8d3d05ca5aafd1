// The write road every editing operation shares: observe the whole log, then
// append one batch.
#include "vexo_cite/filing.hpp"

namespace vexo_cite::filing {

Result<Clock> clock_for(const Library& library, std::uint64_t now) {
  auto read = library.read();
  if (!read) return std::unexpected(read.error());
  Clock clock(library.device);
  for (const Entry& e : read->entries) clock.observe(e.hlc, now);
  return clock;
}

Status write(const Library& library, std::vector<Entry> entries) {
  if (entries.empty()) return {};
  auto writer = library.writer();
  if (!writer) return std::unexpected(writer.error());
  return writer->append(entries);
}

}  // namespace vexo_cite::filing
