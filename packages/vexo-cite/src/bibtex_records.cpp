// One BibTeX entry into a CSL-JSON record: types, fields, names and dates.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bibtex_bytes.hpp"
#include "bibtex_record.hpp"
#include "bibtex_text.hpp"
#include "vexo_cite/bibtex.hpp"

namespace vexo_cite::bibtex {

namespace {

struct TypeRow {
  std::string_view bibtex;
  std::string_view csl;
};

constexpr std::array<TypeRow, 14> TYPES = {{
    {"article", "article-journal"},
    {"book", "book"},
    {"booklet", "pamphlet"},
    {"conference", "paper-conference"},
    {"inbook", "chapter"},
    {"incollection", "chapter"},
    {"inproceedings", "paper-conference"},
    {"manual", "report"},
    {"mastersthesis", "thesis"},
    {"misc", "document"},
    {"phdthesis", "thesis"},
    {"proceedings", "book"},
    {"techreport", "report"},
    {"unpublished", "manuscript"},
}};

enum class Kind { text, names, list, date, always };

struct FieldRow {
  std::string_view bibtex;
  std::string_view record;
  Kind kind;
};

// In byte order of the BibTeX name, for the binary search.
constexpr std::array<FieldRow, 31> FIELDS = {{
    {"abstract", "abstract", Kind::text},
    {"address", "publisher-place", Kind::text},
    {"author", "author", Kind::names},
    {"booktitle", "container-title", Kind::text},
    {"chapter", "chapter-number", Kind::text},
    {"crossref", "crossref", Kind::always},
    {"date", "issued", Kind::date},
    {"doi", "DOI", Kind::text},
    {"edition", "edition", Kind::text},
    {"editor", "editor", Kind::names},
    {"eprint", "number", Kind::text},
    {"institution", "publisher", Kind::text},
    {"isbn", "ISBN", Kind::text},
    {"issn", "ISSN", Kind::text},
    {"journal", "container-title", Kind::text},
    {"journaltitle", "container-title", Kind::text},
    {"keywords", "keyword", Kind::list},
    {"language", "language", Kind::text},
    {"location", "publisher-place", Kind::text},
    {"month", "issued", Kind::date},
    {"note", "note", Kind::text},
    {"number", "issue", Kind::text},
    {"organization", "publisher", Kind::text},
    {"pages", "page", Kind::text},
    {"publisher", "publisher", Kind::text},
    {"school", "publisher", Kind::text},
    {"series", "collection-title", Kind::text},
    {"title", "title", Kind::text},
    {"url", "URL", Kind::text},
    {"volume", "volume", Kind::text},
    {"year", "issued", Kind::date},
}};

static_assert(std::ranges::is_sorted(FIELDS, {}, &FieldRow::bibtex));

std::string_view csl_type(std::string_view type) {
  for (const TypeRow& row : TYPES)
    if (row.bibtex == type) return row.csl;
  return "document";
}

const FieldRow* field_row(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const FieldRow& row : FIELDS) {
    if (row.bibtex[0] < name[0]) continue;
    if (row.bibtex[0] > name[0]) return nullptr;
    if (row.bibtex == name) return &row;
  }
  return nullptr;
}

std::string bibtex_field(std::string_view name) { return "bibtex-" + std::string(name); }

// An optional sign and ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text) {
  bool negative = false;
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> read_month(std::string_view raw) {
  const std::string month = unicode::to_lower(text::trim(raw));
  if (const auto number = read_integer(month)) {
    if (*number >= 1 && *number <= 12) return number;
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> NAMES = {"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
  // Byte comparison is enough: the names are ASCII, so three matching bytes
  // are three matching characters.
  for (std::size_t i = 0; i < NAMES.size(); ++i)
    if (month.starts_with(NAMES[i])) return static_cast<std::int64_t>(i + 1);
  return std::nullopt;
}

// {"date-parts": [parts]}, built in place.
Json date_parts(std::span<const std::int64_t> parts) {
  Json::array_t inner(parts.begin(), parts.end());
  Json::array_t outer;
  outer.emplace_back(std::move(inner));
  Json date(Json::value_t::object);
  date.get_ref<Json::object_t&>().emplace("date-parts", std::move(outer));
  return date;
}

// The first run of exactly four ASCII digits: the year of "1991--1992",
// "19xx" has none, and a sort prefix such as "{\noopsort{1992b}}1992" gives
// its own first year.
std::optional<std::int64_t> four_digit_year(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i - start == 4) return read_integer(text.substr(start, 4));
  }
  return std::nullopt;
}

// The length of the non-ASCII character at `at` when it is White_Space, or 0.
std::size_t wide_white_space_at(std::string_view text, std::size_t at) {
  const text::CodePoint c = text::code_point_at(text, at);
  return unicode::is_white_space(c.value) ? c.size : 0;
}

// White_Space at `at`: its length in bytes, or 0. Inline for the ASCII case,
// which the name walk asks about at every space.
inline std::size_t white_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return text::is_scan_space(static_cast<char>(byte)) ? 1 : 0;
  return wide_white_space_at(text, at);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Walks a raw value as BibTeX groups it: a braced group is one token and a
// backslash takes the character after it along, so an escaped brace opens
// no group. `at` and `depth` describe the byte about to be looked at.
class Groups {
 public:
  explicit Groups(std::string_view text) : text_(text) {}
  bool done() const { return at_ >= text_.size(); }
  std::size_t at() const { return at_; }
  long depth() const { return depth_; }
  // Past the character (or escape) at `at`.
  void step() {
    const char c = text_[at_];
    if (c == '\\' && at_ + 1 < text_.size()) {
      at_ += 1 + text::code_point_at(text_, at_ + 1).size;
      return;
    }
    if (c == '{') ++depth_;
    else if (c == '}') --depth_;
    at_ += text::code_point_at(text_, at_).size;
  }
  void skip(std::size_t bytes) { at_ += bytes; }
  // Past the bytes from `at` that the walk would step over one by one
  // without anything to decide: all but markup, and outside braces also
  // white space, non-ASCII characters and the bytes `stops...`.
  template <char... stops>
  void skip_plain() {
    at_ = depth_ == 0 ? bytes::find_any<'\\', '{', '}', stops...>(text_, at_) : bytes::find_any<'\\', '{', '}'>(text_, at_);
  }
  void skip_plain_to_space() {
    at_ = depth_ == 0 ? bytes::find_group_or_space(text_, at_) : bytes::find_any<'\\', '{', '}'>(text_, at_);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  long depth_ = 0;
};

// The first of `stops` outside braces, or npos.
template <char... stops>
std::size_t find_outside_braces(std::string_view text) {
  for (Groups walk(text); !walk.done();) {
    if (walk.depth() == 0 && ((text[walk.at()] == stops) || ...)) return walk.at();
    walk.step();
    walk.skip_plain<stops...>();
  }
  return std::string_view::npos;
}

}  // namespace

Json::array_t read_keywords(std::string_view raw) {
  Json::array_t out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = find_outside_braces<',', ';'>(raw.substr(start));
    end = end == std::string_view::npos ? raw.size() : start + end;
    std::string keyword = decode(text::trim(raw.substr(start, end - start)));
    if (!keyword.empty()) out.emplace_back(std::move(keyword));
    start = end + 1;
  }
  return out;
}

namespace {

// Calls `each` with every name of a list, split at " and " outside braces.
template <class Each>
void split_names(std::string_view raw, Each each) {
  std::size_t start = 0;
  Groups walk(raw);
  while (!walk.done()) {
    if (walk.depth() == 0) {
      if (const std::size_t space = white_space_at(raw, walk.at())) {
        const std::size_t word = walk.at() + space;
        if (ascii_iequals(raw.substr(word, 3), "and") && white_space_at(raw, word + 3) > 0) {
          each(raw.substr(start, walk.at() - start));
          start = word + 3;  // the space after "and" may open the next separator
          walk.skip(space + 3);
          continue;
        }
        walk.skip(space);
        continue;
      }
    }
    walk.step();
    walk.skip_plain_to_space();
  }
  each(raw.substr(start));
}

// The words of a name: split at White_Space outside braces, so that
// "Lida {Lopes Cardozo}" has two.
void split_words(std::string_view name, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t start = std::string_view::npos;
  Groups walk(name);
  while (!walk.done()) {
    const std::size_t space = walk.depth() == 0 ? white_space_at(name, walk.at()) : 0;
    if (space > 0) {
      if (start != std::string_view::npos) words.push_back(name.substr(start, walk.at() - start));
      start = std::string_view::npos;
      walk.skip(space);
      continue;
    }
    if (start == std::string_view::npos) start = walk.at();
    walk.step();
    walk.skip_plain_to_space();
  }
  if (start != std::string_view::npos) words.push_back(name.substr(start));
}

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// Built in place: an initializer list would copy every member.
Json name_with(std::string_view key, std::string value) {
  Json name(Json::value_t::object);
  name.get_ref<Json::object_t&>().emplace(key, std::move(value));
  return name;
}

Json person(std::string family, std::string given) {
  Json name = name_with("family", std::move(family));
  name.get_ref<Json::object_t&>().emplace("given", std::move(given));
  return name;
}

// What joined(words) holds, without the copy when the words stand in the
// name parted by single spaces, as they mostly do.
std::string_view joined_in_place(std::span<const std::string_view> words, std::string& scratch) {
  const char* start = words.front().data();
  const char* end = words.back().data() + words.back().size();
  bool single_spaces = true;
  for (std::size_t i = 1; i < words.size() && single_spaces; ++i)
    single_spaces = words[i].data() == words[i - 1].data() + words[i - 1].size() + 1 && words[i].data()[-1] == ' ';
  if (single_spaces) return {start, static_cast<std::size_t>(end - start)};
  scratch = joined(words);
  return scratch;
}

// `words` is scratch space, kept between the names of a list.
Json name_object(std::string_view name, std::vector<std::string_view>& words) {
  if (ascii_iequals(name, "others")) return name_with("literal", "others");
  if (name.size() > 1 && name.front() == '{' && name.back() == '}')
    return name_with("literal", decode(name.substr(1, name.size() - 2)));
  if (const std::size_t comma = find_outside_braces<','>(name); comma != std::string_view::npos)
    return person(decode(text::trim(name.substr(0, comma))), decode(text::trim(name.substr(comma + 1))));
  split_words(name, words);
  if (words.size() == 1) return name_with("family", decode(name));
  if (words.size() == 2) return person(decode(words[1]), decode(words[0]));
  // "von" words reach back from the last word, never taking the first.
  std::size_t family_start = words.size() - 1;
  while (family_start > 1 && unicode::is_lowercase(text::code_point_at(words[family_start - 1], 0).value))
    --family_start;
  const std::span<const std::string_view> all(words);
  std::string scratch;
  std::string family = decode(joined_in_place(all.subspan(family_start), scratch));
  return person(std::move(family), decode(joined_in_place(all.first(family_start), scratch)));
}

}  // namespace

Json::array_t parse_names(std::string_view raw) {
  // Scratch kept between calls: a library's lists would otherwise allocate
  // and grow these for every entry.
  thread_local std::vector<std::string_view> names;
  thread_local std::vector<std::string_view> words;
  names.clear();
  split_names(raw, [&](std::string_view name) {
    name = text::trim(name);
    if (!name.empty()) names.push_back(name);
  });
  Json::array_t out;
  out.reserve(names.size());
  for (std::string_view name : names) out.push_back(name_object(name, words));
  return out;
}

std::vector<std::int64_t> issued_from(std::string_view raw) { return read_date(raw).parts; }

ReadDate read_date(std::string_view raw) {
  ReadDate date;
  std::size_t start = 0;
  std::size_t pieces = 0;
  bool reading = true;
  while (true) {
    std::size_t end = raw.find_first_of("-/", start);
    if (end == std::string_view::npos) end = raw.size();
    ++pieces;
    if (reading) {
      // A piece is a month only from 1 to 12 and a day only from 1 to 31, so
      // a range such as 1984/1986 keeps its first year alone.
      const auto number = read_integer(text::trim(raw.substr(start, end - start)));
      const std::size_t at = date.parts.size();
      reading = number && (at == 0 || (at == 1 && *number >= 1 && *number <= 12) ||
                           (at == 2 && *number >= 1 && *number <= 31));
      if (reading) date.parts.push_back(*number);
      if (date.parts.size() == 3) reading = false;
    }
    if (end == raw.size()) break;
    start = end + 1;
  }
  date.whole = pieces == date.parts.size();
  return date;
}

Dates read_dates(const std::string_view* date, const std::string_view* year, const std::string_view* month) {
  Dates out;
  if (date != nullptr) {
    const ReadDate read = read_date(*date);
    if (!read.whole) out.date = text::trim(*date);
    if (!read.parts.empty()) {
      out.parts = read.parts;
      return out;
    }
  }
  std::optional<std::int64_t> year_number;
  if (year != nullptr) {
    const std::string_view trimmed = text::trim(*year);
    year_number = read_integer(trimmed);
    if (!year_number) {
      // Kept as written, so that the year goes out again as it came in.
      out.year = trimmed;
      year_number = four_digit_year(trimmed);
    }
  }
  std::optional<std::int64_t> month_number;
  if (month != nullptr) {
    if (year_number) month_number = read_month(*month);
    if (!month_number) out.month = text::trim(*month);
  }
  if (year_number) out.parts.push_back(*year_number);
  if (month_number) out.parts.push_back(*month_number);
  return out;
}

Fields record_of(std::string_view type, std::string_view key, std::span<const FieldView> fields) {
  Fields record;
  record.emplace("id", std::string(key));
  record.emplace("type", std::string(csl_type(type)));
  const std::string_view* date = nullptr;
  const std::string_view* year = nullptr;
  const std::string_view* month = nullptr;
  for (const auto& [name, value] : fields) {
    const FieldRow* row = field_row(name);
    if (row == nullptr) {
      record.insert_or_assign(bibtex_field(name), decode(value));
      continue;
    }
    switch (row->kind) {
      case Kind::date:
        (name == "date" ? date : name == "year" ? year : month) = &value;
        break;
      case Kind::names:
        if (Json::array_t names = parse_names(value); !names.empty())
          record.insert_or_assign(std::string(name), std::move(names));
        break;
      case Kind::list:
        if (Json::array_t words = read_keywords(value); !words.empty())
          record.insert_or_assign(std::string(row->record), std::move(words));
        break;
      case Kind::always:
        record.insert_or_assign(std::string(row->record), decode(value));
        break;
      case Kind::text: {
        // Fields sharing a record field arrive in byte order; the first wins it.
        std::string decoded = decode(value);
        const auto [slot, free] = record.try_emplace(std::string(row->record));
        if (free)
          slot->second = std::move(decoded);
        else
          record.insert_or_assign(bibtex_field(name), std::move(decoded));
        break;
      }
    }
  }
  // Date texts that the parts do not hold whole are kept as written.
  Dates dates = read_dates(date, year, month);
  if (!dates.parts.empty()) record.insert_or_assign("issued", date_parts(dates.parts));
  if (dates.date) record.insert_or_assign("bibtex-date", std::string(*dates.date));
  if (dates.year) record.insert_or_assign("bibtex-year", std::string(*dates.year));
  if (dates.month) record.insert_or_assign("bibtex-month", std::string(*dates.month));
  return record;
}

Fields to_record(std::string_view type, std::string_view key, const RawFields& raw) {
  std::vector<FieldView> fields;
  fields.reserve(raw.size());
  for (const auto& [name, value] : raw) fields.emplace_back(name, value);
  return record_of(type, key, fields);
}

}  // namespace vexo_cite::bibtex
