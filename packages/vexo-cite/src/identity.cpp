/*
 * Derives from a reference's fields the keys by which two records of one work can be matched. Each
 * identifier or text is first brought to one normal spelling, and a value that cannot be
 * normalised yields no key instead of a doubtful one. keys_for gathers the keys from DOI, arXiv
 * number, ISBN, title, year and first author; rekeyed merges them with keys stored earlier.
 * Nothing here keeps state between calls.
 */
#include "vexo_cite/identity.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "vexo_cite/unicode.hpp"

namespace vexo_cite::identity {

namespace {

// The DOI resolver's addresses, current host then the older alternative.
constexpr std::string_view DOI_PREFIXES[] = {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                                             "http://dx.doi.org/"};
constexpr std::string_view ARXIV_ABSTRACT = "https://arxiv.org/abs/";

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes `text` only on a match, and compares case exactly, so callers that want case ignored
// must lower the text first.
bool strip_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Combining diacritical marks (and their extensions and supplements, and
// those for symbols and half marks): dropped without separating words.
bool is_dropped_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Null when the field is missing or holds something other than a string. The pointer leads into
// `fields` and is good only as long as that value is.
const std::string* text_field(const Fields& fields, std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end() || !found->second.is_string()) return nullptr;
  return &found->second.get_ref<const std::string&>();
}

// The first author's "family", or failing that "literal"; only the first
// element of "author" is looked at.
const std::string* first_author(const Fields& fields) {
  auto author = fields.find("author");
  if (author == fields.end() || !author->second.is_array() || author->second.empty()) return nullptr;
  const Json& first = author->second.front();
  if (!first.is_object()) return nullptr;
  const auto& members = first.get_ref<const Json::object_t&>();
  if (const auto* family = text_field(members, "family")) return family;
  return text_field(members, "literal");
}

// The first item of the first "date-parts" element, when it is a whole JSON
// number in the signed 64-bit range.
std::optional<std::int64_t> issued_year(const Fields& fields) {
  auto issued = fields.find("issued");
  if (issued == fields.end() || !issued->second.is_object()) return std::nullopt;
  auto parts = issued->second.find("date-parts");
  if (parts == issued->second.end() || !parts->is_array() || parts->empty()) return std::nullopt;
  const Json& first = parts->front();
  if (!first.is_array() || first.empty()) return std::nullopt;
  const Json& year = first.front();
  // An unsigned number also answers true to is_number_integer, so it is handled first: past the
  // signed range it is refused here, where a plain conversion would turn it into another year.
  if (year.is_number_unsigned()) {
    const auto value = year.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (year.is_number_integer()) return year.get<std::int64_t>();
  return std::nullopt;
}

// Right only for what normalise_text returns, which has single spaces between words and none at
// the ends: "on the origin of species" has four spaces, so five words.
std::size_t word_count(std::string_view normalised) {
  if (normalised.empty()) return 0;
  return 1 + static_cast<std::size_t>(std::count(normalised.begin(), normalised.end(), ' '));
}

// A name made of punctuation alone normalises to nothing and counts as no author, so no key ends
// in an empty author part.
std::optional<std::string> normalised_first_author(const Fields& fields) {
  const auto* name = first_author(fields);
  if (name == nullptr) return std::nullopt;
  auto normalised = normalise_text(*name);
  if (normalised.empty()) return std::nullopt;
  return normalised;
}

// Gives "origin of species|darwin". The bar cannot occur in normalised text, so title and author
// cannot run into each other. Without a year to tell works apart, a title of one or two words is
// too common to make a key.
std::optional<std::string> compose_title_author(const std::string& title, const std::optional<std::string>& author) {
  if (word_count(title) < 3 || !author) return std::nullopt;
  std::string key;
  key.reserve(title.size() + 1 + author->size());
  key.append(title).append(1, '|').append(*author);
  return key;
}

// Gives "origin of species|1859|darwin". With the year in the key, a title of a single word is
// enough, but a missing year or author still means no key.
std::optional<std::string> compose_title_year_author(const std::string& title, const Fields& fields,
                                                     const std::optional<std::string>& author) {
  if (title.empty() || !author) return std::nullopt;
  const auto year = issued_year(fields);
  if (!year) return std::nullopt;
  const std::string year_text = std::to_string(*year);
  std::string key;
  key.reserve(title.size() + year_text.size() + 2 + author->size());
  key.append(title).append(1, '|').append(year_text).append(1, '|').append(*author);
  return key;
}

// Appends words of alphanumeric characters, one space between two words.
struct WordWriter {
  std::string out;
  bool gap = false;

  // A gap is only noted here and written when the next character starts, so a run of separators
  // becomes one space, and those at either end of the text leave none.
  void separator() { gap = true; }
  void start_character() {
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
  }
};

}  // namespace

std::optional<std::string> normalise_doi(std::string_view text) {
  std::string_view t = unicode::trim(text);
  for (std::string_view prefix : DOI_PREFIXES)
    if (strip_prefix(t, prefix)) t = unicode::trim(t);
  if (strip_prefix(t, "doi:")) t = unicode::trim(t);
  if (strip_prefix(t, "DOI:")) t = unicode::trim(t);
  while (!t.empty() && (t.back() == '.' || t.back() == ',' || t.back() == ';')) t.remove_suffix(1);
  std::string doi = unicode::to_lower(t);
  // The search for the slash starts after "10.", which the first test has already made sure is
  // there.
  if (!doi.starts_with("10.") || doi.find('/', 3) == std::string::npos) return std::nullopt;
  return doi;
}

// Hyphens, spaces and other signs are dropped, but letters are kept so that they count against the
// text: an "X" may end an ISBN-10, while a word in front of a number makes it too long or not all
// digits.
std::optional<std::string> normalise_isbn(std::string_view text) {
  std::string kept;
  kept.reserve(13);
  for (char c : text) {
    if (ascii_digit(c)) {
      kept.push_back(c);
    } else if (ascii_letter(c)) {
      kept.push_back(static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c));
    } else {
      continue;
    }
    if (kept.size() > 13) return std::nullopt;
  }
  if (kept.size() == 13) {
    if (!std::all_of(kept.begin(), kept.end(), ascii_digit)) return std::nullopt;
    return kept;
  }
  if (kept.size() != 10) return std::nullopt;
  // An ISBN-10 becomes its ISBN-13: "978", the first nine digits, and the
  // EAN-13 check digit (its own check character is not needed).
  if (!std::all_of(kept.begin(), kept.begin() + 9, ascii_digit)) return std::nullopt;
  // For 0-306-40615-2 the twelve digits are 978030640615. Weighted 1 and 3 in turn they sum to 93,
  // so the check digit is 7 and the result 9780306406157. The outer % 10 turns a 10 into 0 when
  // the sum is a multiple of ten.
  std::string isbn = "978" + kept.substr(0, 9);
  int sum = 0;
  for (std::size_t i = 0; i < isbn.size(); ++i) sum += (isbn[i] - '0') * (i % 2 == 0 ? 1 : 3);
  isbn.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return isbn;
}

// "arXiv:2101.00001v2" becomes "2101.00001", so all versions of a paper share one key. `t` is a
// view into `lowered`, hence the copy on return.
std::optional<std::string> normalise_arxiv(std::string_view text) {
  const std::string lowered = unicode::to_lower(unicode::trim(text));
  std::string_view t = lowered;
  if (strip_prefix(t, "arxiv:")) t = unicode::trim(t);
  strip_prefix(t, ARXIV_ABSTRACT);
  // A version suffix: the last "v", not first, followed by digits only.
  const auto v = t.rfind('v');
  // The digits-only test keeps a "v" that belongs to the identifier: "solv-int/9701001" is left
  // whole.
  if (v != std::string_view::npos && v > 0 && v + 1 < t.size() &&
      std::all_of(t.begin() + static_cast<std::ptrdiff_t>(v) + 1, t.end(), ascii_digit))
    t = t.substr(0, v);
  bool has_digit = false;
  for (char c : t) {
    if (ascii_digit(c)) {
      has_digit = true;
    } else if (!ascii_letter(c) && c != '-' && c != '.' && c != '/') {
      return std::nullopt;
    }
  }
  // A plain word such as "none" has only permitted characters and is refused here.
  if (!has_digit) return std::nullopt;
  return std::string(t);
}

// Reduces text to lower-case words with one space between them: "Don't Panic!" becomes "don t
// panic". The result may be empty, which callers must check.
std::string normalise_text(std::string_view text) {
  WordWriter words;
  words.out.reserve(text.size());
  if (unicode::is_ascii(text)) {
    for (char c : text) {
      if (ascii_digit(c) || ascii_letter(c)) {
        words.start_character();
        words.out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      } else {
        words.separator();
      }
    }
    return std::move(words.out);
  }
  // Decomposing splits an accented letter into its base and a mark, so that dropping the mark
  // leaves the letter: "Gödel" becomes "godel".
  const std::string decomposed = unicode::nfd(text);
  for (std::size_t pos = 0; pos < decomposed.size();) {
    const char32_t c = unicode::next(decomposed, pos);
    // Skipping a mark must not call separator(), or "Gödel" would fall into two words.
    if (is_dropped_mark(c)) continue;
    if (unicode::is_alphanumeric(c)) {
      words.start_character();
      unicode::append_lower(words.out, c);
    } else {
      words.separator();
    }
  }
  return std::move(words.out);
}

// The word count is tested before the author is normalised, to spare that work;
// compose_title_author tests it again because keys_for calls it directly.
std::optional<std::string> title_author(const Fields& fields) {
  const auto* title = text_field(fields, "title");
  if (title == nullptr) return std::nullopt;
  const std::string normalised = normalise_text(*title);
  if (word_count(normalised) < 3) return std::nullopt;
  return compose_title_author(normalised, normalised_first_author(fields));
}

std::optional<std::string> title_year_author(const Fields& fields) {
  const auto* title = text_field(fields, "title");
  if (title == nullptr) return std::nullopt;
  const std::string normalised = normalise_text(*title);
  if (normalised.empty()) return std::nullopt;
  return compose_title_year_author(normalised, fields, normalised_first_author(fields));
}

// Yields at most one key of each kind, in a fixed order from identifiers to title compositions.
// Fields that are missing or do not normalise are passed over, so the list can be empty.
std::vector<document::Key> keys_for(const Fields& fields) {
  std::vector<document::Key> keys;
  auto add = [&keys](const char* kind, std::optional<std::string> value) {
    if (value) keys.push_back(document::Key{kind, std::move(*value), document::KEYING});
  };

  if (const auto* doi = text_field(fields, "DOI")) add("doi", normalise_doi(*doi));

  // "number" wins over "arxiv" whenever it is a text, even one that is no identifier.
  const auto* arxiv = text_field(fields, "number");
  if (arxiv == nullptr) arxiv = text_field(fields, "arxiv");
  if (arxiv != nullptr) add("arxiv", normalise_arxiv(*arxiv));

  // The ISBN may be a text or a list of texts; of a list only the first element is used.
  if (auto isbn = fields.find("ISBN"); isbn != fields.end()) {
    const Json& value = isbn->second;
    if (value.is_string()) {
      add("isbn", normalise_isbn(value.get_ref<const std::string&>()));
    } else if (value.is_array() && !value.empty() && value.front().is_string()) {
      add("isbn", normalise_isbn(value.front().get_ref<const std::string&>()));
    }
  }

  // Both compositions share one normalised title and author.
  if (const auto* title = text_field(fields, "title")) {
    const std::string normalised = normalise_text(*title);
    if (!normalised.empty()) {
      const auto author = normalised_first_author(fields);
      add("title-year-author", compose_title_year_author(normalised, fields, author));
      add("title-author", compose_title_author(normalised, author));
    }
  }
  return keys;
}

// A stored key gives way only if it was made under the current keying and its kind was made
// afresh. So a changed DOI replaces the old one, while keys of another keying, and kinds the
// fields no longer yield, stay. Kept keys come first in their old order, then the fresh ones not
// already among them.
std::vector<document::Key> rekeyed(std::span<const document::Key> stored, const Fields& fields) {
  const auto fresh = keys_for(fields);
  auto made_fresh = [&fresh](const std::string& kind) {
    return std::any_of(fresh.begin(), fresh.end(), [&kind](const document::Key& k) { return k.kind == kind; });
  };
  std::vector<document::Key> keys;
  keys.reserve(stored.size() + fresh.size());
  for (const auto& key : stored)
    if (key.keying != document::KEYING || !made_fresh(key.kind)) keys.push_back(key);
  for (const auto& key : fresh)
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return keys;
}

}  // namespace vexo_cite::identity
