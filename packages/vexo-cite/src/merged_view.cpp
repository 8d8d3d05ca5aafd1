// The merged view: a group of works judged the same reads as one work, named
// by its representative.
#include <algorithm>

#include "vexo_cite/fold.hpp"

namespace vexo_cite {

// An id without a representative is tried as a root itself, so a group is found by its
// representative's own id too. An id in no group, even an unknown one, answers a list of just
// itself.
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

std::optional<WorkView> Fold::view(std::string_view id) const {
  auto rep = merges.representative.find(id);
  const auto group = rep == merges.representative.end() ? merges.members.end() : merges.members.find(rep->second);
  if (group == merges.members.end()) {
    // A work that stands alone is read in place.
    const Thing* work = works.find(id);
    // Standing alone and unknown is no work at all, unlike resolve, which gives such an id back
    // unchanged.
    if (!work) return std::nullopt;
    return WorkView(*work, {});
  }
  // Each field of the group: the greatest stamp, and of equal stamps the
  // earlier id of the group (members are in byte order).
  std::vector<Field> all;
  bool any = false, deleted = false;
  for (const std::string& member : group->second) {
    const Thing* work = works.find(member);
    // A judgement can name an id that has no work here; it adds nothing, and the view is empty
    // only when this holds for the whole group.
    if (!work) continue;
    any = true;
    // One deleted member makes the whole group read as deleted.
    deleted = deleted || work->deleted;
    all.insert(all.end(), work->fields.begin(), work->fields.end());
  }
  if (!any) return std::nullopt;
  // The sort must be stable: it keeps fields of one name in member order, which the tie rule below
  // relies on.
  std::stable_sort(all.begin(), all.end(), [](const Field& a, const Field& b) { return a.name < b.name; });
  std::vector<Field> combined;
  for (const Field& f : all) {
    if (!combined.empty() && combined.back().name == f.name) {
      // Strictly less, so an equal stamp leaves the earlier member's value standing. Stamps 5, 7,
      // 7 from members a, b, c keep b's.
      if (combined.back().stamp < f.stamp) combined.back() = f;
    } else {
      combined.push_back(f);
    }
  }
  return WorkView(Thing{rep->second, {}, deleted}, std::move(combined));
}

std::optional<MergedWork> Fold::work(std::string_view id) const {
  auto view = this->view(id);
  if (!view) return std::nullopt;
  MergedWork merged;
  merged.id = std::string(view->id);
  merged.deleted = view->deleted;
  for (const Field& f : view->fields) {
    merged.fields.emplace_hint(merged.fields.end(), std::string(f.name), f.value.json());
    merged.stamps.emplace_hint(merged.stamps.end(), std::string(f.name), hlc(f.stamp));
  }
  return merged;
}

const Thing* Fold::distinctness_for(std::string_view a, std::string_view b) const {
  // Both the question and each stored pair are resolved to representatives before comparing, so a
  // judgement made on one member counts for its whole group, and the order of the two ids does not
  // matter.
  const auto target = fold::canonical_pair(resolve(a), resolve(b));
  for (const Thing& pair : pairs) {
    if (!fold::holds_relation(pair, "distinct")) continue;
    const auto sides = fold::pair_sides(pair.id);
    if (sides && fold::canonical_pair(resolve(sides->first), resolve(sides->second)) == target) return &pair;
  }
  return nullptr;
}

KeyIndex Fold::by_key() const {
  KeyIndex index;
  for (const Thing& work : works) {
    const auto merged = view(work.id);
    if (!merged || merged->deleted) continue;
    const Value keys = merged->get("keys");
    if (!keys.is_array()) continue;
    for (const Json& key : keys.json()) {
      if (!key.is_object()) continue;
      auto kind = key.find("kind");
      auto value = key.find("value");
      if (kind == key.end() || value == key.end() || !kind->is_string() || !value->is_string()) continue;
      // Members of one group share a merged view and insert the same representative. When separate
      // works carry the same key, the one visited last takes it.
      index.insert_or_assign({kind->get<std::string>(), value->get<std::string>()}, resolve(work.id));
    }
  }
  return index;
}

}  // namespace vexo_cite
