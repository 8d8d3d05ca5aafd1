// The merged view: a group of works judged the same reads as one work, named
// by its representative.
#include "vexo_cite/fold.hpp"

namespace vexo_cite {

std::vector<std::string> Merges::component(std::string_view id) const {
  auto rep = representative.find(id);
  const std::string_view root = rep == representative.end() ? id : std::string_view(rep->second);
  if (auto group = members.find(root); group != members.end()) return group->second;
  return {std::string(id)};
}

std::string Fold::resolve(std::string_view id) const {
  auto rep = merges.representative.find(id);
  return rep == merges.representative.end() ? std::string(id) : rep->second;
}

std::optional<Thing> Fold::work(std::string_view id) const {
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

const Thing* Fold::distinctness_for(std::string_view a, std::string_view b) const {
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

KeyIndex Fold::by_key() const {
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

}  // namespace vexo_cite
