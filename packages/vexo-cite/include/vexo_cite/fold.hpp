#pragma once
// The fold: the current state of a library, computed from every entry of every
// device's log on every call. Nothing of it is cached between calls.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite {

// The folded state of one entity.
struct Thing {
  std::string id;
  Fields fields;                                   // field name -> current value
  std::map<std::string, Hlc, std::less<>> stamps;  // field name -> stamp of that value
  bool deleted = false;                            // current "deleted" is JSON true

  // The field's current value, or nullptr when it was never written.
  const Json* get(std::string_view field) const;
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

namespace fold {
Fold fold(std::span<const Entry> entries);
// The two texts, byte-wise smaller first (the first argument first when equal).
std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b);
}  // namespace fold

namespace reconcile {
// Three "pair" entries (relation, evidence, keying) stamped in that order.
Result<std::vector<Entry>> judgement_entries(Clock& clock, std::uint64_t now, std::string_view a,
                                             std::string_view b, std::string_view relation,
                                             std::span<const document::Key> evidence);
}  // namespace reconcile

}  // namespace vexo_cite
