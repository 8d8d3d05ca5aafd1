#pragma once
// Duplicate proposals and merging. Works are merged by judgement ("pair"
// entities), never rewritten into one; the fold shows a group under its
// byte-wise smallest id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/key.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::dedup {

// Likeness of two titles at or above this merits a "title-near" key.
inline constexpr double TITLE_LIKENESS_THRESHOLD = 0.72;

struct Proposal {
  std::string a;  // byte-wise smaller representative id
  std::string b;
  std::vector<document::Key> keys;  // the evidence
  bool strong = false;              // some key beyond the title-based kinds

  std::vector<std::string> kinds() const;
  bool operator==(const Proposal&) const = default;
};

// Pairs of live representatives that look like one reference, ordered by a, then b.
// Worked out from what was kept from the last call: only works that changed
// since are looked at again.
std::vector<Proposal> propose(const Fold& fold);
// The strong proposals alone, as propose answers them; quicker when nothing
// is kept yet.
std::vector<Proposal> propose_strong(const Fold& fold);
// The same for a fold of the kept library: after the fold last proposed on,
// only the works the library names as changed since are looked at again.
std::vector<Proposal> propose(const kept::SharedFold& fold);
std::vector<Proposal> propose_strong(const kept::SharedFold& fold);
// The proposal of the two works, as propose answers it, worked out from the
// two alone whatever the size of the library; none when they are not a pair.
std::optional<Proposal> proposed_pair(const Fold& fold, std::string_view x, std::string_view y);
// Forgets what propose and re-keying kept: the next calls start afresh, as
// in a new process.
void forget_kept();
// How many works the kept proposals and the kept re-keying last compared
// with what they kept (for tests and benches).
struct LookedAt {
  std::size_t proposing = 0;
  std::size_t rekeying = 0;
};
LookedAt last_looked_at();
// Dice coefficient of the two titles' normalised word sets; 0 when they differ in a number.
double title_likeness(std::string_view first, std::string_view second);
// The first work's stored keys that the second work also carries.
std::vector<document::Key> shared_keys(const Fold& fold, std::string_view first, std::string_view second);
// The distinct kinds of those keys, byte-wise.
std::vector<std::string> shared_kinds(const Fold& fold, std::string_view first, std::string_view second);

// The "same" judgements of the proposals and the settled survivor fields.
Result<std::vector<Entry>> merge(const Fold& fold, const std::vector<Proposal>& proposals, Clock& clock,
                                 std::uint64_t now);

}  // namespace vexo_cite::dedup

namespace vexo_cite::filing {

// One pair merged without asking after a sync.
struct MergedPair {
  std::string kept;
  std::string folded;
  std::string title;
  std::vector<std::string> evidence;
  bool operator==(const MergedPair&) const = default;
};
// {"kept","folded","title","evidence"} in that order.
nlohmann::ordered_json to_json(const MergedPair& pair);

Result<std::size_t> merge_duplicates(const Library& library,
                                     const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::uint64_t now);
Result<std::vector<MergedPair>> merge_strong_duplicates(const Library& library, std::uint64_t now);
Result<bool> keep_separate(const Library& library, std::string_view a, std::string_view b, std::uint64_t now);
Result<bool> split_merged(const Library& library, std::string_view kept, std::string_view folded,
                          std::uint64_t now);

}  // namespace vexo_cite::filing
