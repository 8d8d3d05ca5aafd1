#pragma once
// Shared inside the duplicate code: merged views looked up once per call, and
// the pieces of the title pass.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
bool is_title_kind(std::string_view kind);

// Texts each after its length and a colon, so that no two lists of texts
// read the same; and whether kept texts read as these.
void put_texts(std::string& out, std::span<const std::string_view> texts);
bool same_texts(std::string_view kept, std::span<const std::string_view> texts);

// Forgets the works re-keying found current.
void forget_current_keys();
// The works the last re-key compared with the texts it kept.
std::size_t last_rekeyed();

// The three entries of a judgement, and a fourth taking the pair's entity out
// of deletion when a split deleted it: a deleted judgement does not count.
Result<std::vector<Entry>> judgement(const Fold& fold, Clock& clock, std::uint64_t now, std::string_view a,
                                     std::string_view b, std::string_view relation,
                                     std::span<const document::Key> evidence);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Words are numbered as they are first seen; a set of words is a sorted
// vector of those numbers.
struct WordTable {
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers;
  std::vector<char> has_digit;

  std::vector<std::uint32_t> words_of(std::string_view normalised);
  std::uint32_t number_of(std::string_view word);
};

// Dice coefficient of two sorted word sets; 0 when both hold a word with a
// digit that the other lacks.
double likeness(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                const std::vector<char>& has_digit);

// The fewest shared words with which a title of n distinct words can reach
// the threshold against a title of any size.
std::size_t fewest_shared(std::size_t n);

// The first author's name for the title pass: "family" when it is a text
// (even an empty one), else "literal".
std::optional<std::string> first_author_name(const Thing& view);

// identity::normalise_text of titles, each piece between two spaces
// normalised once.
struct TitleNormaliser {
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> pieces;
  std::string operator()(std::string_view title);
};

// Whether a "distinct" judgement between the two works' groups still holds
// the pair back, or the pair's own judgement already says "same".
class HeldBack {
 public:
  explicit HeldBack(const Fold& fold);
  // `shared`: the stored keys both works carry.
  bool operator()(std::string_view a, std::string_view b, std::span<const document::Key> shared) const;

 private:
  const Fold& fold_;
  std::map<std::pair<std::string, std::string>, const Thing*> distinct_;
};

}  // namespace vexo_cite::dedup
