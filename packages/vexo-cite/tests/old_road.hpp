#pragma once
// The fold as it was built before things became flat: Json values in ordered
// maps. Kept only as the oracle the flat fold is compared against.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "json_text.hpp"
#include "vexo_cite/entry.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"

namespace vexo_cite::old_road {



// The folded state of one entity.
struct Thing {
  std::string id;
  Fields fields;                                   // field name -> current value
  std::map<std::string, Hlc, std::less<>> stamps;  // field name -> stamp of that value
  bool deleted = false;                            // current "deleted" is JSON true

  // The field's current value, or nullptr when it was never written.
  const Json* get(std::string_view field) const {
    auto it = fields.find(field);
    return it == fields.end() ? nullptr : &it->second;
  }
};

using Things = std::map<std::string, Thing, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;

struct Fold;

// Works that count as one. Each group's representative is its byte-wise
// smallest id; a group holding a live "distinct" judgement between two of its
// ids is undone.
struct Merges {
  std::map<std::string, std::string, std::less<>> representative;
  std::map<std::string, std::vector<std::string>, std::less<>> members;
  IdSet dissolved;

  static Merges build(const Fold& fold);
  // The ids of the id's group in byte order, representative first.
  std::vector<std::string> component(std::string_view id) const;
};

struct AuthorMark {
  Hlc stamp;
  std::optional<std::string> name;
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};
// (key kind, key value) -> representative id.
using KeyIndex = std::unordered_map<std::pair<std::string, std::string>, std::string, KeyHash>;

struct Fold {
  Things works;
  Things collections;
  Things notes;
  Things attachments;
  Things memberships;
  Things pairs;
  IdSet purged;
  IdSet purged_blobs;
  std::map<std::string, std::vector<AuthorMark>, std::less<>> authors;
  Merges merges;
  std::uint64_t skipped = 0;

  // The purge cascade: drops purged works and what refers to them.
  void drop_purged();
  // The author name in force on the stamp's device at that stamp.
  std::optional<std::string> author_of(const Hlc& stamp) const;

  // The merged view.
  std::string resolve(std::string_view id) const;
  std::optional<Thing> work(std::string_view id) const;
  const Thing* distinctness_for(std::string_view a, std::string_view b) const;
  KeyIndex by_key() const;
};




namespace detail {

// The text of a string value, or nothing for any other value or none.
inline const std::string* text_of(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The two ids of a pair id, cut at its first ':'; nothing when it has none.
inline std::optional<std::pair<std::string_view, std::string_view>> pair_sides(std::string_view pair) {
  const auto colon = pair.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{pair.substr(0, colon), pair.substr(colon + 1)};
}

inline bool names_purged(const Thing& thing, const IdSet& purged) {
  const std::string* work = text_of(thing.get("work"));
  return work && purged.contains(*work);
}

// A union of ids whose root is always the group's byte-wise smallest id.
class Groups {
 public:
  void join(std::string_view a, std::string_view b) {
    const std::string root_a = find(add(a));
    const std::string root_b = find(add(b));
    if (root_a == root_b) return;
    if (root_a < root_b) parent_.find(root_b)->second = root_a;
    else parent_.find(root_a)->second = root_b;
  }
  bool contains(std::string_view id) const { return parent_.contains(id); }
  std::string find(std::string_view id) const {
    std::string at(id);
    while (true) {
      auto it = parent_.find(at);
      if (it == parent_.end() || it->second == at) return at;
      at = it->second;
    }
  }
  const std::map<std::string, std::string, std::less<>>& ids() const { return parent_; }

 private:
  std::string_view add(std::string_view id) {
    auto it = parent_.find(id);
    if (it == parent_.end()) it = parent_.emplace(std::string(id), std::string(id)).first;
    return it->first;
  }
  std::map<std::string, std::string, std::less<>> parent_;
};

inline bool relation_is(const Thing& pair, std::string_view relation) {
  const std::string* text = text_of(pair.get("relation"));
  return !pair.deleted && text && *text == relation;
}

}  // namespace detail
using namespace detail;


inline void Fold::drop_purged() {
  for (const auto& id : purged) works.erase(id);
  std::erase_if(notes, [&](const auto& item) { return names_purged(item.second, purged); });
  std::erase_if(memberships, [&](const auto& item) { return names_purged(item.second, purged); });
  std::erase_if(attachments, [&](const auto& item) {
    if (!names_purged(item.second, purged)) return false;
    if (const std::string* blob = text_of(item.second.get("blob"))) purged_blobs.insert(*blob);
    return true;
  });
  std::erase_if(pairs, [&](const auto& item) {
    auto sides = pair_sides(item.first);
    return sides && (purged.contains(sides->first) || purged.contains(sides->second));
  });
}

inline Merges Merges::build(const Fold& fold) {
  Groups groups;
  for (const auto& [id, pair] : fold.pairs)
    if (relation_is(pair, "same"))
      if (auto sides = pair_sides(id)) groups.join(sides->first, sides->second);
  for (const auto& [id, work] : fold.works)
    if (const std::string* target = text_of(work.get("redirect_to")); target && !fold.purged.contains(*target))
      groups.join(id, *target);

  IdSet dissolved_roots;
  for (const auto& [id, pair] : fold.pairs) {
    if (!relation_is(pair, "distinct")) continue;
    auto sides = pair_sides(id);
    if (!sides || !groups.contains(sides->first) || !groups.contains(sides->second)) continue;
    std::string root = groups.find(sides->first);
    if (root == groups.find(sides->second)) dissolved_roots.insert(std::move(root));
  }

  Merges merges;
  for (const auto& [id, parent] : groups.ids()) {
    std::string root = groups.find(id);
    if (dissolved_roots.contains(root)) {
      merges.representative.emplace(id, id);
      merges.members[id] = {id};
      merges.dissolved.insert(id);
    } else {
      merges.members[root].push_back(id);
      merges.representative.emplace(id, std::move(root));
    }
  }
  return merges;
}

inline std::optional<std::string> Fold::author_of(const Hlc& stamp) const {
  auto marks = authors.find(stamp.device);
  if (marks == authors.end()) return std::nullopt;
  const AuthorMark* chosen = nullptr;
  for (const AuthorMark& mark : marks->second)
    if (mark.stamp <= stamp && (!chosen || !(mark.stamp < chosen->stamp))) chosen = &mark;
  return chosen ? chosen->name : std::nullopt;
}

namespace fold {

inline std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b) {
  if (b < a) return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

}  // namespace fold




inline std::vector<std::string> Merges::component(std::string_view id) const {
  auto rep = representative.find(id);
  const std::string_view root = rep == representative.end() ? id : std::string_view(rep->second);
  if (auto group = members.find(root); group != members.end()) return group->second;
  return {std::string(id)};
}

inline std::string Fold::resolve(std::string_view id) const {
  auto rep = merges.representative.find(id);
  return rep == merges.representative.end() ? std::string(id) : rep->second;
}

inline std::optional<Thing> Fold::work(std::string_view id) const {
  std::optional<Thing> merged;
  for (const std::string& member : merges.component(id)) {
    auto found = works.find(member);
    if (found == works.end()) continue;
    const Thing& part = found->second;
    if (!merged) {
      merged.emplace();
      merged->id = resolve(id);
    }
    for (const auto& [name, stamp] : part.stamps) {
      auto held = merged->stamps.find(name);
      // On equal stamps the earlier id of the group keeps its value.
      if (held != merged->stamps.end() && !(held->second < stamp)) continue;
      auto value = part.fields.find(name);
      if (value == part.fields.end()) continue;
      merged->fields.insert_or_assign(name, value->second);
      merged->stamps.insert_or_assign(name, stamp);
    }
    merged->deleted = merged->deleted || part.deleted;
  }
  return merged;
}

inline const Thing* Fold::distinctness_for(std::string_view a, std::string_view b) const {
  const auto target = fold::canonical_pair(resolve(a), resolve(b));
  for (const auto& [id, pair] : pairs) {
    if (pair.deleted) continue;
    const Json* relation = pair.get("relation");
    if (!relation || !relation->is_string() || relation->get_ref<const std::string&>() != "distinct") continue;
    const auto colon = id.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view whole(id);
    if (fold::canonical_pair(resolve(whole.substr(0, colon)), resolve(whole.substr(colon + 1))) == target)
      return &pair;
  }
  return nullptr;
}

inline KeyIndex Fold::by_key() const {
  KeyIndex index;
  for (const auto& [id, unused] : works) {
    const auto merged = work(id);
    if (!merged || merged->deleted) continue;
    const Json* keys = merged->get("keys");
    if (!keys || !keys->is_array()) continue;
    for (const Json& key : *keys) {
      if (!key.is_object()) continue;
      auto kind = key.find("kind");
      auto value = key.find("value");
      if (kind == key.end() || value == key.end() || !kind->is_string() || !value->is_string()) continue;
      index.insert_or_assign({kind->get<std::string>(), value->get<std::string>()}, resolve(id));
    }
  }
  return index;
}


namespace fold_build {


// An entry's value: a Json held by the caller, or JSON text the line reader accepted.
struct Value {
  const Json* json = nullptr;
  std::string_view text;
};

// The kind named by an entity text, without keeping the text.


class Builder {
 public:
  // Of two writes with equal stamps, the one added later wins. Nothing of the
  // views is kept after add() returns.
  inline void add(std::uint64_t millis, std::uint16_t counter, std::string_view device, Kind kind, std::string_view id,
           std::string_view field, Value value, std::uint32_t schema);

  Fold finish();

 private:
  struct AuthorRecord {
    Hlc stamp;
    std::string log_id;
    std::optional<std::string> name;
  };

  Thing& thing_for(Kind kind, std::string_view id);

  Fold fold_;
  // The log runs in batches: one thing's fields in a row. The id views the
  // key of the fold's own map.
  Kind last_kind_ = Kind::other;
  std::string_view last_id_;
  Thing* last_thing_ = nullptr;
  std::vector<AuthorRecord> authors_;
};





namespace detail2 {

inline bool is_true(const Value& value) {
  if (value.json) return value.json->is_boolean() && value.json->get<bool>();
  return value.text == "true";
}

inline Json materialise(const Value& value) {
  if (value.json) return *value.json;
  return json_text::to_json(value.text);
}

inline Things* things_of(Fold& fold, Kind kind) {
  switch (kind) {
    case Kind::work: return &fold.works;
    case Kind::collection: return &fold.collections;
    case Kind::note: return &fold.notes;
    case Kind::attachment: return &fold.attachments;
    case Kind::membership: return &fold.memberships;
    case Kind::pair: return &fold.pairs;
    default: return nullptr;
  }
}

}  // namespace detail2
using namespace detail2;


inline Thing& Builder::thing_for(Kind kind, std::string_view id) {
  if (last_thing_ && last_kind_ == kind && last_id_ == id) return *last_thing_;
  Things& things = *things_of(fold_, kind);
  // Ids are minted in time order, so a new one mostly sorts last and needs no search.
  auto at = things.empty() || things.rbegin()->first < id ? things.end() : things.lower_bound(id);
  if (at == things.end() || at->first != id) {
    at = things.emplace_hint(at, std::string(id), Thing{});
    at->second.id = at->first;
  }
  last_kind_ = kind;
  last_id_ = at->first;
  last_thing_ = &at->second;
  return *last_thing_;
}

inline void Builder::add(std::uint64_t millis, std::uint16_t counter, std::string_view device, Kind kind,
                  std::string_view id, std::string_view field, Value value, std::uint32_t schema) {
  if (schema >= 2 || kind == Kind::other) {
    ++fold_.skipped;
    return;
  }
  if (kind == Kind::log) {
    if (field != "author") return;
    std::optional<std::string> name;
    if (value.json) {
      if (value.json->is_string()) name = value.json->get<std::string>();
    } else if (value.text.front() == '"') {
      name = json_text::unescape(value.text.substr(1, value.text.size() - 2));
    }
    authors_.push_back({Hlc{millis, counter, std::string(device)}, std::string(id), std::move(name)});
    return;
  }
  if (kind == Kind::work && field == "purged" && is_true(value)) fold_.purged.emplace(id);

  Thing& thing = thing_for(kind, id);
  auto& stamps = thing.stamps;
  auto& fields = thing.fields;
  if (stamps.empty() || stamps.rbegin()->first < field) {
    // A new thing's fields come in name order, so a write mostly appends.
    fields.emplace_hint(fields.end(), field, materialise(value));
    stamps.emplace_hint(stamps.end(), field, Hlc{millis, counter, std::string(device)});
  } else {
    Hlc stamp{millis, counter, std::string(device)};
    auto held = stamps.lower_bound(field);
    if (held != stamps.end() && held->first == field) {
      if (stamp < held->second) return;  // a newer write is already in
      held->second = std::move(stamp);
      fields.find(field)->second = materialise(value);
    } else {
      stamps.emplace_hint(held, field, std::move(stamp));
      fields.emplace_hint(fields.lower_bound(field), field, materialise(value));
    }
  }
  if (field == "deleted") thing.deleted = is_true(value);
}

inline Fold Builder::finish() {
  // Each device's author names in stamp order; equal stamps keep input order.
  std::stable_sort(authors_.begin(), authors_.end(),
                   [](const AuthorRecord& a, const AuthorRecord& b) { return a.stamp < b.stamp; });
  for (auto& a : authors_) fold_.authors[std::move(a.log_id)].push_back({std::move(a.stamp), std::move(a.name)});
  authors_.clear();
  last_thing_ = nullptr;

  if (!fold_.purged.empty()) fold_.drop_purged();
  fold_.merges = Merges::build(fold_);
  return std::move(fold_);
}

}  // namespace fold_build

namespace fold {
inline Fold fold(std::span<const Entry> entries) {
  fold_build::Builder builder;
  for (const Entry& e : entries)
    builder.add(e.hlc.millis, e.hlc.counter, e.hlc.device, e.entity.kind, e.id, e.field, {&e.value, {}}, e.schema);
  return builder.finish();
}
}  // namespace fold
}  // namespace vexo_cite::old_road
