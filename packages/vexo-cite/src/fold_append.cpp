/*
 * Applies new log entries to a finished fold in two stages. add() merges each line into a working
 * copy of its thing's fields, keeping the greatest stamp per field, and finish() then writes the
 * copies into the fold and rebuilds the sorted lists and merges that changed. Several lines for
 * one thing share one copy, found through index_. When either stage returns false, the fold must
 * be built afresh.
 */
#include "fold_append.hpp"

#include <algorithm>
#include <array>

namespace vexo_cite::fold_build {

namespace {

// The kinds that a purge takes along through their "work" field.
bool cascades(Kind kind) { return kind == Kind::note || kind == Kind::membership || kind == Kind::attachment; }

// Notes what changing a thing of this kind changed; `before` is the thing as
// it was (nullptr when new), `after` as it is.
void note_change(kept::Changes& changes, Kind kind, const Thing* before, const Thing& after) {
  switch (kind) {
    case Kind::work: changes.works.emplace_back(after.id); return;
    case Kind::collection: changes.collections = true; return;
    case Kind::pair: changes.merges = true; return;
    case Kind::note: changes.notes = true; break;
    case Kind::attachment: changes.attachments = true; break;
    case Kind::membership: changes.memberships = true; break;
    default: return;
  }
  // A note, attachment or membership changes what the rows of the works it
  // names, before and after, show.
  if (before)
    if (auto work = before->get("work").string()) changes.works.push_back(std::move(*work));
  // A note moved from work A to work B lists both; finish() removes repeats.
  if (auto work = after.get("work").string()) changes.works.push_back(std::move(*work));
}

std::string key_of(Kind kind, std::string_view id) {
  // The kind byte in front keeps equal ids of two kinds apart.
  std::string key(1, static_cast<char>(kind));
  key.append(id);
  return key;
}

}  // namespace

std::string_view Appender::keep(std::string bytes) {
  // Each string has its own heap object, so views into it hold when storage_ grows.
  fold_.storage_.push_back(std::make_unique<std::string>(std::move(bytes)));
  return *fold_.storage_.back();
}

std::string_view Appender::copy(std::string_view text) { return keep(std::string(text)); }

void Appender::seen(std::uint64_t millis, std::uint16_t counter) {
  // Millis fill the upper 48 bits and the counter the lower 16: millis 1, counter 2 gives 65538.
  // The cap keeps the shift from losing high bits.
  fold_.seen_.push_back(std::min<std::uint64_t>(millis, (std::uint64_t{1} << 48) - 1) << 16 | counter);
}

Thing* Appender::find(Kind kind, std::string_view id) {
  Things& things = things_of(fold_, kind);
  const Thing* found = things.find(id);
  // Turns the const result into a writable one by its position; the pointer holds only until
  // index_things() replaces the list.
  return found ? &things.things_[static_cast<std::size_t>(found - things.things_.data())] : nullptr;
}

bool Appender::add(const Line& line) {
  if (line.schema >= 2 || line.kind == Kind::other) {
    ++fold_.skipped;
    return true;
  }
  // Keys are the twelve hex digits' value, as the builder gives them when
  // every device id is one.
  if (!fold_.devices_.empty() || line.device.size() != 12) return false;
  if (line.kind == Kind::log) return line.field != "author";
  // Tested before the purge below, so that purging a work twice needs no whole fold.
  if (line.kind == Kind::work && fold_.purged.contains(line.id)) return true;  // gone with its purge
  if (line.kind == Kind::work && line.field == "purged" && line.value == "true") return false;

  std::uint64_t device = 0;
  for (char c : line.device) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    device = device << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // Twelve hex digits fill the low 48 bits exactly, so the counter above them outweighs any
  // device.
  const Stamp stamp{line.millis, std::uint64_t{line.counter} << 48 | device};

  std::string key = key_of(line.kind, line.id);
  auto at = index_.find(key);
  if (at == index_.end()) {
    const Thing* thing = find(line.kind, line.id);
    // A thing the purge cascade took away would come back with only its new fields.
    if (!thing && !fold_.purged.empty() && (cascades(line.kind) || line.kind == Kind::pair)) return false;
    // A new thing keeps a view of the line's id, so that text must outlive the fold.
    Touched touched{line.kind, thing ? thing->id : line.id, thing != nullptr, {}};
    if (thing) touched.fields.assign(thing->fields.begin(), thing->fields.end());
    touched_.push_back(std::move(touched));
    at = index_.emplace(std::move(key), static_cast<std::uint32_t>(touched_.size() - 1)).first;
  }
  std::vector<Field>& fields = touched_[at->second].fields;
  auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == line.field; });
  if (field == fields.end()) {
    fields.push_back({line.field, stamp, Value(line.value)});
  } else if (stamp == field->stamp) {
    // Of equal stamps the later in file order wins: the order of files is the whole read's to say.
    if (field->value.text() != line.value) return false;
  } else if (field->stamp < stamp) {
    // An older stamp reaches neither branch and changes nothing, so entries may come in any time
    // order.
    field->stamp = stamp;
    field->value = Value(line.value);
  }
  if (line.kind == Kind::pair || line.field == "redirect_to") merges_changed_ = true;
  return true;
}

bool Appender::finish() {
  std::array<std::vector<Thing>, 7> added;
  for (Touched& touched : touched_) {
    // New fields were put at the end; this restores the name order the builder leaves.
    std::sort(touched.fields.begin(), touched.fields.end(),
              [](const Field& a, const Field& b) { return a.name < b.name; });
    Thing candidate{touched.id, touched.fields, false};
    candidate.deleted = candidate.get("deleted").is_true();
    // A write may have just pointed this thing at a purged work, and taking a thing out is left to
    // a whole fold.
    if (!fold_.purged.empty()) {
      if (cascades(touched.kind))
        if (Value work = candidate.get("work"); work.is_string() && fold_.purged.contains(*work.string()))
          return false;
      if (touched.kind == Kind::pair)
        if (auto sides = fold::pair_sides(candidate.id);
            sides && (fold_.purged.contains(sides->first) || fold_.purged.contains(sides->second)))
          return false;
    }
    Thing* thing = touched.existed ? find(touched.kind, touched.id) : nullptr;
    // Must run before the fields are overwritten, or the former work would be lost.
    note_change(changes_, touched.kind, thing, candidate);
    std::span<const Field> fields;
    // Fields are never removed, so an equal count means the same names in the same order.
    if (thing && thing->fields.size() == touched.fields.size()) {
      // The same fields: written over where they lie.
      std::copy(touched.fields.begin(), touched.fields.end(), const_cast<Field*>(thing->fields.data()));
      fields = thing->fields;
    } else {
      fold_.regrown_.push_back(std::make_unique<std::vector<Field>>(std::move(touched.fields)));
      fields = *fold_.regrown_.back();
    }
    if (thing) {
      // The id stays, so the thing's list position and hash slot remain right.
      thing->fields = fields;
      thing->deleted = candidate.deleted;
    } else {
      added[static_cast<std::size_t>(touched.kind)].push_back({touched.id, fields, candidate.deleted});
    }
  }
  for (std::size_t k = 0; k < added.size(); ++k) {
    std::vector<Thing>& fresh = added[k];
    if (fresh.empty()) continue;
    const auto by_id = [](const Thing& a, const Thing& b) { return a.id < b.id; };
    std::sort(fresh.begin(), fresh.end(), by_id);
    Things& things = things_of(fold_, static_cast<Kind>(k));
    std::vector<Thing> all(things.things_.begin(), things.things_.end());
    const std::size_t middle = all.size();
    all.insert(all.end(), fresh.begin(), fresh.end());
    // With a, c in the list and b new, middle is 2 and the merge gives a, b, c. Positions shift,
    // so the hash table is made again.
    std::inplace_merge(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(middle), all.end(), by_id);
    index_things(things, std::move(all));
  }
  // Waits until all lists are in place, since it reads the fold.
  if (merges_changed_) fold_.merges = Merges::build(fold_);
  changes_.merges = changes_.merges || merges_changed_;
  std::sort(changes_.works.begin(), changes_.works.end());
  changes_.works.erase(std::unique(changes_.works.begin(), changes_.works.end()), changes_.works.end());
  // The next add() must copy from the updated fold, not find these spent copies.
  touched_.clear();
  index_.clear();
  return true;
}

}  // namespace vexo_cite::fold_build
