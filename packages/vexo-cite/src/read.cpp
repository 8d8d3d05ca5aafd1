/*
 * Turns the stored fields of a work into the text shown for it: names, year, label, and the times
 * it was added and read. Most readers exist twice, over parsed Json (Fields, MergedWork) and over
 * Value and Thing, so a rule changed in one form has to change in the other for both to agree. The
 * Value forms of the names and the year first read the JSON text directly and fall back to parsing
 * it. A missing field or one of the wrong type reads as an empty string.
 */
#include "vexo_cite/read.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "json_text.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::read {

namespace {

// Strings come without their quotes and numbers as JSON writes them; null, booleans, arrays and
// objects give an empty string, which callers take as absent.
std::string display(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

// The pointer leads into `object` and is good only while that lives unchanged.
const std::string* string_member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// A literal name wins whenever it is a string, even an empty one. Otherwise the particle goes
// before the family name: "van " and "Gogh" give "van Gogh". A particle without a family name is
// dropped.
std::string name_of(const Json& author) {
  if (!author.is_object()) return {};
  if (const auto* literal = string_member(author, "literal")) return *literal;
  const auto* family_text = string_member(author, "family");
  const std::string family = family_text != nullptr ? *family_text : std::string();
  const auto* particle = string_member(author, "non-dropping-particle");
  if (particle != nullptr && !particle->empty() && !family.empty())
    return std::string(unicode::trim(*particle)) + ' ' + family;
  return family;
}

// The name members of one author object, each the text of its last
// occurrence (a later duplicate key replaces an earlier one, as in Json).
struct NameMembers {
  // Raw JSON values, quotes included, viewed inside the author text, which must outlive them. An
  // empty view means the member was absent.
  std::string_view literal, family, particle;
};

// The text of a JSON string value, or none for any other value.
std::optional<std::string> string_of(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  return json_text::unescape(value.substr(1, value.size() - 2));
}

// The same choices in the same order as name_of, made on raw text.
std::string name_from(const NameMembers& members) {
  if (auto literal = string_of(members.literal)) return *literal;
  const std::string family = string_of(members.family).value_or(std::string());
  const auto particle = string_of(members.particle);
  if (particle && !particle->empty() && !family.empty()) return std::string(unicode::trim(*particle)) + ' ' + family;
  return family;
}

// Reads the object at `p` (at its '{') into `members`; gives the position
// after it, or nullptr when the text is not valid JSON.
const char* read_name_members(const char* p, const char* end, NameMembers& members) {
  p = json_text::skip_space(p + 1, end);
  if (p < end && *p == '}') return p + 1;
  while (p < end && *p == '"') {
    bool escaped = false;
    const char* key_end = json_text::skip_string(p, end, escaped);
    if (key_end == nullptr) return nullptr;
    // key_end is just past the closing quote, so the body is two bytes shorter than the span: 8
    // bytes with quotes hold the 6 of family.
    const std::string_view body(p + 1, static_cast<std::size_t>(key_end - p - 2));
    // A key may be written with escapes and still be one of the three names, so it is compared
    // only once unescaped.
    const std::string key = escaped ? json_text::unescape(body) : std::string(body);
    p = json_text::skip_space(key_end, end);
    if (p == end || *p != ':') return nullptr;
    p = json_text::skip_space(p + 1, end);
    const char* value_end = json_text::skip_value(p, end, json_text::MAX_NESTING);
    if (value_end == nullptr) return nullptr;
    const std::string_view value(p, static_cast<std::size_t>(value_end - p));
    if (key == "literal") members.literal = value;
    else if (key == "family") members.family = value;
    else if (key == "non-dropping-particle") members.particle = value;
    p = json_text::skip_space(value_end, end);
    if (p < end && *p == '}') return p + 1;
    if (p == end || *p != ',') return nullptr;
    // The loop goes on only at a quote, so a comma followed by the closing brace ends in nullptr.
    p = json_text::skip_space(p + 1, end);
  }
  return nullptr;
}

// The names of an author array's text; none when the text is not valid JSON.
std::optional<std::vector<std::string>> names_in_text(std::string_view text) {
  std::vector<std::string> names;
  const char* end = text.data() + text.size();
  const char* p = json_text::skip_space(text.data(), end);
  // Text that is not an array has no names, which is an answer; none is kept for text that cannot
  // be read and makes family_names parse it instead.
  if (p == end || *p != '[') return names;
  p = json_text::skip_space(p + 1, end);
  if (p < end && *p == ']') return names;
  while (p < end) {
    const char* after = nullptr;
    if (*p == '{') {
      NameMembers members;
      after = read_name_members(p, end, members);
      if (after == nullptr) return std::nullopt;
      std::string name = name_from(members);
      if (!name.empty()) names.push_back(std::move(name));
    } else {
      // An element that is not an object is stepped over without a name, just as name_of gives an
      // empty one for it.
      after = json_text::skip_value(p, end, json_text::MAX_NESTING);
      if (after == nullptr) return std::nullopt;
    }
    p = json_text::skip_space(after, end);
    if (p < end && *p == ']') return names;
    if (p == end || *p != ',') return std::nullopt;
    p = json_text::skip_space(p + 1, end);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> family_names(const Value& authors) {
  if (!authors.is_array()) return {};
  if (auto names = names_in_text(authors.text())) return *std::move(names);
  return family_names(authors.json());
}

std::string text(const Fields& fields, std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end()) return {};
  return display(found->second);
}

std::string year(const Fields& fields) {
  auto issued = fields.find("issued");
  if (issued != fields.end() && issued->second.is_object()) {
    auto parts = issued->second.find("date-parts");
    // The year is the first number of the first date: [[2019,5,1]] gives 2019. Once that element
    // exists it decides, even if it displays as nothing; the "year" field is read only when there
    // is no such element.
    if (parts != issued->second.end() && parts->is_array() && !parts->empty() && parts->front().is_array() &&
        !parts->front().empty())
      return display(parts->front().front());
  }
  return text(fields, "year");
}

std::vector<std::string> family_names(const Json& authors) {
  std::vector<std::string> names;
  if (!authors.is_array()) return names;
  for (const Json& author : authors) {
    std::string name = name_of(author);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string authors(const Fields& fields) {
  auto author = fields.find("author");
  if (author == fields.end() || !author->second.is_array()) return {};
  const auto names = family_names(author->second);
  // Counts the names left after empty ones are dropped: three authors of whom one is nameless read
  // as two joined by "and".
  switch (names.size()) {
    case 0: return {};
    case 1: return names[0];
    case 2: return names[0] + " and " + names[1];
    default: return names[0] + " et al.";
  }
}

// Gives "(Smith, 2019)", "(Smith, no date)", "(2019)" or "(no author, no date)", depending on
// which parts are empty.
std::string inline_label(std::string_view authors, std::string_view year) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
  // put before a temporary string.
  std::string label = "(";
  if (!authors.empty()) {
    label += authors;
    label += ", ";
    label += year.empty() ? std::string_view("no date") : year;
  } else {
    label += year.empty() ? std::string_view("no author, no date") : year;
  }
  label += ')';
  return label;
}

std::string time_text(std::uint64_t millis) {
  constexpr std::uint64_t DAY_MS = 86400000ULL;
  const auto date = hlc::civil_from_days(static_cast<std::int64_t>(millis / DAY_MS));
  // Whole seconds within the day; the milliseconds are cut off, not rounded. A remainder of
  // 3661000 ms gives 3661 seconds, written 01:01:01.
  const auto seconds = (millis % DAY_MS) / 1000;
  char out[40];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(date.year), date.month,
                date.day, static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  return out;
}

std::string text(const Thing& thing, std::string_view name) {
  const Value value = thing.get(name);
  if (!value) return {};
  return display(value.json());
}

std::string authors(const Value& author) {
  if (!author.is_array()) return {};
  const auto names = family_names(author);
  switch (names.size()) {
    case 0: return {};
    case 1: return names[0];
    case 2: return names[0] + " and " + names[1];
    default: return names[0] + " et al.";
  }
}

namespace {

// The first number of an "issued" text written exactly as
// {"date-parts":[[2019,...]]} with whole numbers of plain digits, the form
// nearly every work has; none for any other text, which is read as Json.
std::optional<std::string_view> plain_first_year(std::string_view text) {
  constexpr std::string_view START = R"({"date-parts":[[)";
  constexpr std::string_view END = "]]}";
  if (!text.starts_with(START) || !text.ends_with(END)) return std::nullopt;
  // START ends in "[" and END begins with "]", so the two cannot overlap in a matching text and
  // this length cannot wrap below zero.
  const std::string_view parts = text.substr(START.size(), text.size() - START.size() - END.size());
  std::optional<std::string_view> first;
  std::size_t at = 0;
  for (;;) {
    // For the last number find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(parts.find(',', at), parts.size());
    const std::string_view number = parts.substr(at, end - at);
    // At most 18 digits: a whole number Json writes back as it was read.
    if (number.empty() || number.size() > 18 || (number.size() > 1 && number.front() == '0') ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    if (!first) first = number;
    // The first number is returned only after all the others have passed, so [[2019],[2020]] fails
    // at "2019]" and goes to Json.
    if (end == parts.size()) return first;
    at = end + 1;
  }
}

}  // namespace

std::string year(const Value& issued, const Value& year) {
  // The view points into the text of `issued`, so it is copied before leaving.
  if (auto plain = plain_first_year(issued.text())) return std::string(*plain);
  if (issued.is_object()) {
    // Held in a local because `parts` points into it.
    const Json parsed = issued.json();
    auto parts = parsed.find("date-parts");
    if (parts != parsed.end() && parts->is_array() && !parts->empty() && parts->front().is_array() &&
        !parts->front().empty())
      return display(parts->front().front());
  }
  return year ? display(year.json()) : std::string();
}

std::string added(const Thing& work) {
  if (std::string stored = text(work, "date-added"); !stored.empty()) return stored;
  // min_element on an empty list gives its end, which must not be read below.
  if (work.fields.empty()) return {};
  // With no stored date, the oldest stamp among the fields the work holds now stands in for it.
  const auto earliest = std::min_element(work.fields.begin(), work.fields.end(), [](const Field& a, const Field& b) {
    return a.stamp.millis < b.stamp.millis;
  });
  return time_text(earliest->stamp.millis);
}

std::string added(const MergedWork& work) {
  if (std::string stored = text(work.fields, "date-added"); !stored.empty()) return stored;
  if (work.stamps.empty()) return {};
  const auto earliest = std::min_element(work.stamps.begin(), work.stamps.end(), [](const auto& a, const auto& b) {
    return a.second.millis < b.second.millis;
  });
  return time_text(earliest->second.millis);
}

// The time is that of the stamp on the read-state field, given only while its value is "read".
std::string read_at(const Thing& work) {
  const Field* state = work.field("read-state");
  if (!state || !state->value.is_text("read")) return {};
  return time_text(state->stamp.millis);
}

std::string read_at(const MergedWork& work) {
  auto state = work.fields.find("read-state");
  if (state == work.fields.end() || state->second != "read") return {};
  auto stamp = work.stamps.find("read-state");
  // Here values and stamps are two maps, so the stamp is looked up on its own and its absence
  // gives an empty string.
  if (stamp == work.stamps.end()) return {};
  return time_text(stamp->second.millis);
}

}  // namespace vexo_cite::read
