// Works carried in documents: packing them from the folded state, and the
// entries that add one back to a library.
#include "vexo_cite/document.hpp"

#include <algorithm>
#include <utility>

#include "vexo_cite/identity.hpp"

namespace vexo_cite {

namespace document {

namespace {

bool is_carried(std::string_view field) {
  return std::find(CARRIED_FIELDS.begin(), CARRIED_FIELDS.end(), field) != CARRIED_FIELDS.end();
}

// Fields a carried work never writes: a purge deletes a library work for
// good and a redirect merges one into another, and a document may do neither.
bool is_withheld(std::string_view field) { return field == "purged" || field == "redirect_to"; }

void take_newest(std::optional<Stamp>& newest, const Thing& thing) {
  for (const Field& field : thing.fields)
    if (!newest || *newest < field.stamp) newest = field.stamp;
}

// The newest stamp of the group's works and of every membership (live or
// deleted) of the group, so that filing a work makes its carried copy newer.
std::optional<Hlc> newest_stamp(const Fold& fold, const std::string& representative) {
  std::optional<Stamp> newest;
  for (const std::string& member : fold.merges.component(representative))
    if (const Thing* work = fold.works.find(member)) take_newest(newest, *work);
  for (const Thing& membership : fold.memberships) {
    const auto work = membership.get("work").string();
    if (work && fold.resolve(*work) == representative) take_newest(newest, membership);
  }
  if (!newest) return std::nullopt;
  return fold.hlc(*newest);
}

}  // namespace

Result<Envelope> embed(const Fold& fold, std::span<const std::string> ids, Provenance provenance) {
  Envelope envelope;
  envelope.provenance = std::move(provenance);
  envelope.works.reserve(ids.size());
  for (const std::string& id : ids) {
    auto view = fold.work(id);
    if (!view) return std::unexpected(Error::message("this library holds no work " + id));
    auto newest = newest_stamp(fold, fold.resolve(id));
    if (!newest) return std::unexpected(Error::message(id + " has no entries, so it has no clock"));

    DocumentWork carried;
    carried.id = view->id;
    carried.hlc = std::move(*newest);
    carried.keys = stored_keys(view->get("keys"));
    for (auto& [name, value] : view->fields)
      if (is_carried(name)) carried.work.emplace(name, std::move(value));
    envelope.works.push_back(std::move(carried));
  }
  return envelope;
}

std::vector<Entry> into_entries(DocumentWork carried, Clock& clock, std::uint64_t now) {
  // Carried keys first; a fresh key only where no carried one has its kind
  // and value, whatever keying the carried one was made under.
  std::vector<Key> keys = std::move(carried.keys);
  for (Key& fresh : identity::keys_for(carried.work)) {
    const bool known = std::any_of(keys.begin(), keys.end(), [&](const Key& key) {
      return key.kind == fresh.kind && key.value == fresh.value;
    });
    if (!known) keys.push_back(std::move(fresh));
  }

  std::vector<Entry> entries;
  entries.reserve(carried.work.size() + 1);
  for (auto& [name, value] : carried.work) {
    if (is_withheld(name)) continue;
    entries.push_back(Entry::make(clock.stamp(now), Kind::work, carried.id, name, std::move(value)));
  }
  // Stamped last, so it supersedes a carried "keys" field.
  if (!keys.empty())
    entries.push_back(Entry::make(clock.stamp(now), Kind::work, carried.id, "keys", keys_json(keys)));
  return entries;
}

}  // namespace document

std::vector<Entry> DocumentWork::into_entries(Clock& clock, std::uint64_t now) && {
  return document::into_entries(std::move(*this), clock, now);
}

}  // namespace vexo_cite
