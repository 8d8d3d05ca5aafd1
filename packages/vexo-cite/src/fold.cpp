#include "vexo_cite/fold.hpp"

#include "fold_builder.hpp"

namespace vexo_cite {

namespace {

// The text of a string value, or nothing for any other value or none.
const std::string* text_of(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The two ids of a pair id, cut at its first ':'; nothing when it has none.
std::optional<std::pair<std::string_view, std::string_view>> pair_sides(std::string_view pair) {
  const auto colon = pair.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{pair.substr(0, colon), pair.substr(colon + 1)};
}

bool names_purged(const Thing& thing, const IdSet& purged) {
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

bool relation_is(const Thing& pair, std::string_view relation) {
  const std::string* text = text_of(pair.get("relation"));
  return !pair.deleted && text && *text == relation;
}

}  // namespace

const Json* Thing::get(std::string_view field) const {
  auto it = fields.find(field);
  return it == fields.end() ? nullptr : &it->second;
}

void Fold::drop_purged() {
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

Merges Merges::build(const Fold& fold) {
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

std::optional<std::string> Fold::author_of(const Hlc& stamp) const {
  auto marks = authors.find(stamp.device);
  if (marks == authors.end()) return std::nullopt;
  const AuthorMark* chosen = nullptr;
  for (const AuthorMark& mark : marks->second)
    if (mark.stamp <= stamp && (!chosen || !(mark.stamp < chosen->stamp))) chosen = &mark;
  return chosen ? chosen->name : std::nullopt;
}

namespace fold {

Fold fold(std::span<const Entry> entries) {
  fold_build::Builder builder;
  for (const Entry& e : entries)
    builder.add(e.hlc.millis, e.hlc.counter, e.hlc.device, e.entity.kind, e.id, e.field, {&e.value, {}}, e.schema);
  return builder.finish();
}

std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b) {
  if (b < a) return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

}  // namespace fold

}  // namespace vexo_cite
