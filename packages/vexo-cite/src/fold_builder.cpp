#include "fold_builder.hpp"

#include <algorithm>

#include "json_text.hpp"

namespace vexo_cite::fold_build {

namespace {

bool is_true(const Value& value) {
  if (value.json) return value.json->is_boolean() && value.json->get<bool>();
  return value.text == "true";
}

Json materialise(const Value& value) {
  if (value.json) return *value.json;
  return json_text::to_json(value.text);
}

Things* things_of(Fold& fold, Kind kind) {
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

}  // namespace

Kind kind_of(std::string_view entity) {
  static constexpr std::string_view NAMES[] = {"work", "collection", "note", "attachment", "membership", "log", "pair"};
  for (std::size_t i = 0; i < std::size(NAMES); ++i)
    if (NAMES[i] == entity) return static_cast<Kind>(i);
  return Kind::other;
}

Thing& Builder::thing_for(Kind kind, std::string_view id) {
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

void Builder::add(std::uint64_t millis, std::uint16_t counter, std::string_view device, Kind kind,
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

Fold Builder::finish() {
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

}  // namespace vexo_cite::fold_build
