#include "vexo_cite/rekey.hpp"

#include "dedup_internal.hpp"

#include "vexo_cite/filing.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite::dedup {

std::vector<Entry> rekey(const Fold& fold, Clock& clock, std::uint64_t now) {
  std::vector<Entry> entries;
  // Most works stand alone and are read in place; only groups are combined.
  View views{fold, {}};
  for (const auto& [id, thing] : fold.works) {
    // A merged-away work is re-keyed through its representative.
    if (fold.resolve(id) != id) continue;
    const Thing* view = views.get(id);
    if (!view || view->deleted) continue;
    const auto stored = stored_keys(view);
    const auto keys = identity::rekeyed(stored, view->fields);
    if (keys == stored || keys.empty()) continue;
    entries.push_back(Entry::make(clock.stamp(now), Kind::work, id, "keys", document::keys_json(keys)));
  }
  return entries;
}

}  // namespace vexo_cite::dedup

namespace vexo_cite::filing {

Result<std::size_t> rekey(const Library& library, std::uint64_t now) {
  auto fold = library.state();
  if (!fold) return std::unexpected(fold.error());
  auto clock = clock_for(library, now);
  if (!clock) return std::unexpected(clock.error());
  auto entries = dedup::rekey(*fold, *clock, now);
  const std::size_t count = entries.size();
  if (auto written = write(library, std::move(entries)); !written) return std::unexpected(written.error());
  return count;
}

}  // namespace vexo_cite::filing
