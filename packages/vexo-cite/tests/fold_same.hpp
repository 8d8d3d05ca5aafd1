#pragma once
// Whole-fold equality for tests, telling number types apart; gives the first
// difference found, or an empty text.
#include <string>

#include "json_same.hpp"
#include "vexo_cite/fold.hpp"

namespace vexo_cite::checks {

inline std::string things_differ(const char* kind, const Things& a, const Things& b) {
  if (a.size() != b.size())
    return std::string(kind) + ": " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    const std::string where = std::string(kind) + " " + x->first;
    if (x->first != y->first || x->second.id != y->second.id) return where + ": ids " + y->first;
    if (x->second.deleted != y->second.deleted) return where + ": deleted";
    if (x->second.stamps != y->second.stamps) return where + ": stamps";
    if (!same_json(Json(x->second.fields), Json(y->second.fields)))
      return where + ": " + Json(x->second.fields).dump() + " vs " + Json(y->second.fields).dump();
  }
  return "";
}

inline std::string folds_differ(const Fold& a, const Fold& b) {
  const std::pair<const char*, const Things Fold::*> maps[] = {
      {"works", &Fold::works},             {"collections", &Fold::collections}, {"notes", &Fold::notes},
      {"attachments", &Fold::attachments}, {"memberships", &Fold::memberships}, {"pairs", &Fold::pairs}};
  for (const auto& [name, member] : maps)
    if (auto d = things_differ(name, a.*member, b.*member); !d.empty()) return d;
  if (a.purged != b.purged) return "purged";
  if (a.purged_blobs != b.purged_blobs) return "purged_blobs";
  if (a.skipped != b.skipped) return "skipped " + std::to_string(a.skipped) + " vs " + std::to_string(b.skipped);
  if (a.authors.size() != b.authors.size()) return "authors";
  for (auto x = a.authors.begin(), y = b.authors.begin(); x != a.authors.end(); ++x, ++y) {
    if (x->first != y->first || x->second.size() != y->second.size()) return "authors of " + x->first;
    for (std::size_t i = 0; i < x->second.size(); ++i)
      if (x->second[i].stamp != y->second[i].stamp || x->second[i].name != y->second[i].name)
        return "authors of " + x->first;
  }
  if (a.merges.representative != b.merges.representative || a.merges.members != b.merges.members ||
      a.merges.dissolved != b.merges.dissolved)
    return "merges";
  return "";
}

}  // namespace vexo_cite::checks
