#pragma once
// Shared inside the duplicate code: merged views looked up once per call.
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "vexo_cite/fold.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite::dedup {

// The merged view of each id asked for. A work in no group is its own Thing,
// so only members of groups are combined (and kept here).
struct View {
  const Fold& fold;
  std::map<std::string, std::optional<WorkView>, std::less<>> merged;
  const Thing* get(std::string_view id);
};

// The view's "keys" read as keys; unreadable or absent gives none.
std::vector<document::Key> stored_keys(const Thing* view);
std::vector<document::Key> shared_keys_in(View& views, std::string_view first, std::string_view second);
// Distinct kinds, byte-wise.
std::vector<std::string> kinds_of(const std::vector<document::Key>& keys);

// The three entries of a judgement, and a fourth taking the pair's entity out
// of deletion when a split deleted it: a deleted judgement does not count.
Result<std::vector<Entry>> judgement(const Fold& fold, Clock& clock, std::uint64_t now, std::string_view a,
                                     std::string_view b, std::string_view relation,
                                     std::span<const document::Key> evidence);

}  // namespace vexo_cite::dedup
