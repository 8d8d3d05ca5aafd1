/*
 * Turns chosen works of a library into field maps ready for BibTeX, each with a citation key
 * unique within the batch. For each work the key comes from its own id, or from author and year
 * when that is blank; it is then cleaned of characters that would break an entry, and only then
 * made unique. The set of used keys lives for one call, so keys are not compared with those of
 * earlier exports.
 */
#include "scrivela/bibtex_records.hpp"

#include <array>
#include <set>
#include <string_view>

#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

using vexo_cite::Fields;

namespace {

// Bookkeeping of this library that means nothing in a BibTeX file. The last
// three are the fold's own: a trashed and restored work keeps "deleted" false.
constexpr std::array<std::string_view, 9> PRIVATE_FIELDS = {
    "keys", "rating", "read-state", "date-added", "library-id", "date-modified", "deleted", "purged", "redirect_to",
};

bool is_private(std::string_view field) {
  for (std::string_view p : PRIVATE_FIELDS)
    if (p == field) return true;
  return false;
}

using UsedKeys = std::set<std::string, std::less<>>;

// Returns the base if free, then tries suffixes a to z, then -1, -2 and so on. With base
// "smith2020" asked for repeatedly, the results run smith2020, smith2020a, smith2020b; the 28th is
// smith2020-1. A candidate already taken by another work's own key is skipped.
std::string unique_key(const std::string& base, UsedKeys& used) {
  auto take = [&](std::string key) {
    used.insert(key);
    return key;
  };
  if (!used.contains(base)) return take(base);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string candidate = base + letter;
    if (!used.contains(candidate)) return take(std::move(candidate));
  }
  for (unsigned long n = 1;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!used.contains(candidate)) return take(std::move(candidate));
  }
}

Fields record_of(const Fields& fields, std::string key) {
  Fields record;
  for (const auto& [name, value] : fields)
    if (!value.is_null() && !is_private(name)) record.emplace(name, value);
  // Overwrites on purpose: the loop may already have copied the work's own "id", which emplace
  // would have kept.
  record.insert_or_assign("id", std::move(key));
  return record;
}

}  // namespace

// Builds a key from the first author and the year. Authors "O'Neil and Doe" with year "2020" are
// cut to "O'Neil", reduced to "ONeil" and give "oneil2020".
std::string made_key(const Fields& fields) {
  const std::string authors = vexo_cite::read::authors(fields);
  std::string_view name = authors;
  if (auto cut = name.find(" and "); cut != std::string_view::npos) name = name.substr(0, cut);
  constexpr std::string_view ET_AL = " et al.";
  while (name.ends_with(ET_AL)) name.remove_suffix(ET_AL.size());

  std::string kept;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    // The decoder moves pos past one character, so start to pos spans all its bytes and multi-byte
    // letters are copied whole.
    const char32_t c = vexo_cite::unicode::next(name, pos);
    if (vexo_cite::unicode::is_alphanumeric(c)) kept.append(name.substr(start, pos - start));
  }
  std::string key = vexo_cite::unicode::to_lower(kept) + vexo_cite::read::year(fields);
  // With neither a usable name nor a year the key is "ref"; several such works become ref, refa,
  // refb.
  return key.empty() ? "ref" : key;
}

// Swaps each character that would end or split a key for one underscore, so "a b,c" becomes
// "a_b_c".
std::string safe_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t pos = 0; pos < key.size();) {
    const std::size_t start = pos;
    const char32_t c = vexo_cite::unicode::next(key, pos);
    const bool ends_key = c == ',' || c == '{' || c == '}' || c == '(' || c == ')' || c == '"' ||
                          vexo_cite::unicode::is_white_space(c);
    if (ends_key) out += '_';
    else out.append(key.substr(start, pos - start));
  }
  return out;
}

// All or nothing: one unknown or deleted id fails the whole call. Records follow the order of ids,
// and a repeated id yields a second record under another key.
std::expected<std::vector<Fields>, std::string> bibtex_records(const vexo_cite::Library& library,
                                                               std::span<const std::string> ids) {
  auto fold = library.state();
  if (!fold) return std::unexpected(fold.error().text);

  UsedKeys used;
  std::vector<Fields> records;
  records.reserve(ids.size());
  for (const std::string& id : ids) {
    const vexo_cite::Thing* work = fold->works.find(id);
    if (!work || work->deleted) return std::unexpected("No record " + id);
    const Fields fields = work->json_fields();

    const std::string own = vexo_cite::read::text(fields, "id");
    const std::string_view trimmed = vexo_cite::unicode::trim(own);
    // Cleaning comes before unique_key because it can make keys collide: "a b" and "a,b" both
    // become "a_b", so the second ends as "a_ba".
    const std::string base = safe_key(trimmed.empty() ? made_key(fields) : std::string(trimmed));
    records.push_back(record_of(fields, unique_key(base, used)));
  }
  return records;
}

}  // namespace scrivela
