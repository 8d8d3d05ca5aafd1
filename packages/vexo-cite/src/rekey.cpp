#include "vexo_cite/kept.hpp"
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
  for (const Thing& thing : fold.works) {
    // A merged-away work is re-keyed through its representative.
    if (fold.resolve(thing.id) != thing.id) continue;
    const Thing* view = views.get(thing.id);
    if (!view || view->deleted) continue;
    const auto stored = stored_keys(view);
    // Only the fields the keys are made of are built as Json.
    Fields keyed;
    for (std::string_view name : identity::KEYED_FIELDS)
      if (const Value value = view->get(name)) keyed.emplace(std::string(name), value.json());
    const auto keys = identity::rekeyed(stored, keyed);
    if (keys == stored || keys.empty()) continue;
    entries.push_back(
        Entry::make(clock.stamp(now), Kind::work, std::string(thing.id), "keys", document::keys_json(keys)));
  }
  return entries;
}

}  // namespace vexo_cite::dedup

namespace vexo_cite::filing {

Result<std::size_t> rekey(const Library& library, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  // The fold whose keys were last found current needs no second look.
  static kept::Derived<bool> current;
  if (current.find(fold)) return 0;
  Clock clock = fold->clock(library.device, now);
  auto entries = dedup::rekey(*fold, clock, now);
  if (entries.empty()) current.put(fold, true);
  const std::size_t count = entries.size();
  if (auto written = write(library, std::move(entries)); !written) return std::unexpected(written.error());
  return count;
}

}  // namespace vexo_cite::filing
