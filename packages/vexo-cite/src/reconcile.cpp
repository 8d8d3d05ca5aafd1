// Pair judgements: whether two works are one reference, written as log entries.
#include "vexo_cite/fold.hpp"

namespace vexo_cite::reconcile {

// Only each key's kind is recorded, in the order given and with repeats kept. Empty evidence still
// writes an "evidence" entry, holding an empty array.
Result<std::vector<Entry>> judgement_entries(Clock& clock, std::uint64_t now, std::string_view a,
                                             std::string_view b, std::string_view relation,
                                             std::span<const document::Key> evidence) {
  // The pair id comes first, so a refused pair returns before any stamp is taken from the clock.
  auto pair = entry::pair_id(a, b);
  if (!pair) return std::unexpected(Error::message(pair.error()));
  Json kinds = Json::array();
  for (const document::Key& key : evidence) kinds.push_back(key.kind);

  std::vector<Entry> entries;
  entries.reserve(3);
  // Each entry takes its own stamp, while all three share one pair id.
  entries.push_back(Entry::make(clock.stamp(now), Kind::pair, *pair, "relation", Json(relation)));
  entries.push_back(Entry::make(clock.stamp(now), Kind::pair, *pair, "evidence", std::move(kinds)));
  entries.push_back(Entry::make(clock.stamp(now), Kind::pair, *pair, "keying", Json(document::KEYING)));
  return entries;
}

}  // namespace vexo_cite::reconcile
