// Reading CSL-JSON field maps as items. citeproc-js checks nothing: a null
// date or a name that is not an object throws deep inside a render, where no
// record can be blamed. So every value the processor will read is put in
// shape here, and a value that cannot be is refused with its reason.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <string>

#include "vexo_cite/csl.hpp"

namespace vexo_cite::csl {

namespace {

// The CSL variables, by kind (CSL 1.0.2, with the names citeproc-js also
// reads). The processor's own variables (citation-number, locator, ...) are
// left out: data must not pose as them.
constexpr auto TEXT_VARIABLES = std::to_array<std::string_view>({
    "DOI", "ISBN", "ISSN", "PMCID", "PMID", "URL", "abstract", "annote", "archive", "archive-place",
    "archive_collection", "archive_location", "authority", "call-number", "chapter-number",
    "citation-key", "citation-label", "collection-number", "collection-title", "container-title",
    "container-title-short", "dimensions", "division", "edition", "event", "event-place",
    "event-title", "genre", "issue", "journalAbbreviation", "jurisdiction", "keyword", "language",
    "license", "medium", "note", "number", "number-of-pages", "number-of-volumes",
    "original-publisher", "original-publisher-place", "original-title", "page", "page-first",
    "part-number", "part-title", "printing-number", "publisher", "publisher-place", "references",
    "reviewed-genre", "reviewed-title", "scale", "section", "shortTitle", "source", "status",
    "supplement-number", "title", "title-short", "type", "version", "volume", "volume-title",
});

// A field named here must hold a list of name objects and goes through read_names. No name stands
// in more than one of the three variable tables, so the order in which read_item tests them does
// not matter.
constexpr auto NAME_VARIABLES = std::to_array<std::string_view>({
    "author", "chair", "collection-editor", "compiler", "composer", "container-author", "contributor",
    "curator", "director", "editor", "editor-translator", "editorial-director", "executive-producer",
    "guest", "host", "illustrator", "interviewer", "narrator", "organizer", "original-author",
    "performer", "producer", "recipient", "reviewed-author", "script-writer", "series-creator",
    "translator",
});

// Fields read by read_date, which takes only an object: a bare text or number under one of these
// names refuses the item.
constexpr auto DATE_VARIABLES = std::to_array<std::string_view>({
    "accessed", "available-date", "event-date", "issued", "original-date", "submitted",
});

constexpr auto NAME_PARTS = std::to_array<std::string_view>({
    "dropping-particle", "family", "given", "literal", "non-dropping-particle", "suffix",
});
// Switches citeproc-js reads on a name; kept as given when they are scalars.
constexpr auto NAME_FLAGS = std::to_array<std::string_view>({
    "comma-suffix", "parse-names", "static-ordering",
});

// A plain scan, so the tables need no sorting, and N is deduced, so adding a name means no count
// to update.
template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// U+FDD0 to U+FDEF mark tags and placeholders between this layer and the
// driver; they are noncharacters, never text, so data loses them to U+FFFD.
std::string clean_text(std::string text) {
  // The marks are the UTF-8 bytes EF B7 90 to EF B7 AF, so the search looks for the two shared
  // bytes and the third decides. EF B7 B0 is an ordinary character and stays.
  for (std::size_t at = 0; (at = text.find("\xEF\xB7", at)) != std::string::npos;) {
    if (at + 2 < text.size()) {
      auto third = static_cast<unsigned char>(text[at + 2]);
      if (third >= 0x90 && third <= 0xAF) {
        text.replace(at, 3, "\xEF\xBF\xBD");
      }
    }
    // The replacement is three bytes long as well, so this step passes over either outcome. After
    // a pair cut off at the end of the text, the start lies beyond the text, and find then returns
    // npos, which ends the loop.
    at += 3;
  }
  return text;
}

// Whole floats lose their fraction mark: a volume stored as 12.0 becomes "12", where dump would
// give "12.0". 12.5 goes to dump.
std::string number_text(const Json& number) {
  if (number.is_number_integer()) return number.dump();
  double value = number.get<double>();
  // Below 1e15 a double holds every whole number exactly and the cast to 64 bits cannot overflow.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return number.dump();
}

// A text, or a number written as text; nothing for any other kind.
std::optional<std::string> as_text(const Json& value) {
  // Every text leaving here has been through clean_text. Booleans, lists, objects and null give
  // nothing, and the caller decides whether that is an error.
  if (value.is_string()) return clean_text(value.get<std::string>());
  if (value.is_number()) return number_text(value);
  return std::nullopt;
}

std::string in_quotes(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  quoted += name;
  quoted += '"';
  return quoted;
}

// Builds a fresh list from known members only. One bad name refuses the whole variable, while an
// empty list passes and stays empty.
std::expected<Json, std::string> read_names(std::string_view variable, const Json& value) {
  if (!value.is_array()) return std::unexpected(in_quotes(variable) + " is not a list of names");
  Json names = Json::array();
  std::size_t position = 0;
  for (const auto& name : value) {
    // Counted before use, so messages number names from 1: the first author is "name 1 of
    // "author"".
    ++position;
    std::string which = "name " + std::to_string(position) + " of " + in_quotes(variable);
    if (!name.is_object()) return std::unexpected(which + " is not an object");
    Json kept = Json::object();
    for (const auto& [part, part_value] : name.items()) {
      // A null part counts as absent, so {"family": null} alone reaches the check below with
      // nothing kept and is refused.
      if (part_value.is_null()) continue;
      if (among(NAME_PARTS, part)) {
        auto text = as_text(part_value);
        if (!text) return std::unexpected(which + " has a " + in_quotes(part) + " that is not a text");
        kept[part] = std::move(*text);
      } else if (among(NAME_FLAGS, part) && part_value.is_primitive()) {
        kept[part] = part_value.is_string() ? Json(clean_text(part_value.get<std::string>())) : part_value;
      }
    }
    // Tests what was kept, not what was given: a name with just a suffix or particle is refused.
    // An empty text still counts as present.
    if (!kept.contains("family") && !kept.contains("given") && !kept.contains("literal")) {
      return std::unexpected(which + " has no family, given or literal name");
    }
    names.push_back(std::move(kept));
  }
  return names;
}

// A date part: a whole number, or a text that reads as one.
std::optional<Json> date_part(const Json& value) {
  if (value.is_number_integer()) return value;
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number) || number != std::trunc(number)) return std::nullopt;
    // 9e18 is a little under the largest signed 64-bit number, about 9.22e18, so the cast is
    // always defined. 2004.0 becomes 2004; larger whole floats stay as they are.
    if (std::fabs(number) < 9e18) return Json(static_cast<std::int64_t>(number));
    return value;
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  auto first = text.find_first_not_of(" \t");
  auto last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  std::string_view digits(text.data() + first, last - first + 1);
  // The sign is skipped only for the digit check. " -44 " is trimmed to "-44", the check sees
  // "44", and the parse below gives -44.
  std::size_t start = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  // A sign with no digits after it would pass all_of on an empty range, so it is refused first.
  if (start == digits.size()) return std::nullopt;
  if (!std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars accepts a leading minus but not a plus, so "+2004" must lose its sign to be read as
  // 2004.
  if (digits[0] == '+') digits.remove_prefix(1);
  std::int64_t whole = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  if (error == std::errc() && end == digits.data() + digits.size()) return Json(whole);
  // Only digits with an optional minus get this far, so from_chars can fail only on size. The copy
  // gives strtod the terminating null that a string_view lacks.
  return Json(std::strtod(std::string(digits).c_str(), nullptr));  // beyond 64 bits
}

// Any one of date-parts, raw and literal is enough, and all that are given are kept. Members other
// than these, season and circa are dropped.
std::expected<Json, std::string> read_date(std::string_view variable, const Json& value) {
  if (!value.is_object()) return std::unexpected(in_quotes(variable) + " is not a date");
  Json kept = Json::object();
  if (auto parts = value.find("date-parts"); parts != value.end() && !parts->is_null()) {
    std::string bad = in_quotes(variable) + " has date parts that are not one or two lists of one to three numbers";
    // One list is a single date and two are a range: [[2004, 5], [2005]] passes, [] and three
    // lists do not. The same message serves each failure in the parts.
    if (!parts->is_array() || parts->empty() || parts->size() > 2) return std::unexpected(bad);
    Json read = Json::array();
    for (const auto& list : *parts) {
      if (!list.is_array() || list.empty() || list.size() > 3) return std::unexpected(bad);
      Json numbers = Json::array();
      for (const auto& part : list) {
        auto number = date_part(part);
        if (!number) return std::unexpected(bad);
        numbers.push_back(std::move(*number));
      }
      read.push_back(std::move(numbers));
    }
    kept["date-parts"] = std::move(read);
  }
  for (std::string_view member : {"raw", "literal"}) {
    auto found = value.find(member);
    if (found == value.end() || found->is_null()) continue;
    if (!found->is_string()) {
      return std::unexpected(in_quotes(variable) + " has a " + in_quotes(member) + " that is not a text");
    }
    kept[std::string(member)] = clean_text(found->get<std::string>());
  }
  // This must come before season and circa are copied: they only qualify a date, and a date made
  // of them alone would otherwise pass as not empty.
  if (kept.empty()) {
    return std::unexpected(in_quotes(variable) + " has no \"date-parts\", \"raw\" or \"literal\"");
  }
  for (std::string_view member : {"season", "circa"}) {
    auto found = value.find(member);
    // Unlike a bad raw or literal, a list or object here is left out and the date still stands.
    if (found == value.end() || !found->is_primitive() || found->is_null()) continue;
    kept[std::string(member)] = found->is_string() ? Json(clean_text(found->get<std::string>())) : *found;
  }
  return kept;
}

std::expected<Json, std::string> read_text(std::string_view variable, const Json& value) {
  if (auto text = as_text(value)) return Json(std::move(*text));
  // BibTeX keywords are stored as a list; the processor reads one text.
  if (variable == "keyword" && value.is_array()) {
    // ["maps", null, 1850] becomes "maps, 1850". An empty list gives an empty text rather than an
    // error.
    std::string joined;
    for (const auto& word : value) {
      if (word.is_null()) continue;
      auto text = as_text(word);
      if (!text) return std::unexpected(in_quotes(variable) + " holds something that is not a text");
      if (!joined.empty()) joined += ", ";
      joined += *text;
    }
    return Json(std::move(joined));
  }
  return std::unexpected(in_quotes(variable) + " is not a text");
}

}  // namespace

// Sorts each field to its reader by name. The first value refused ends the whole read, and the
// part-filled item is discarded.
std::expected<Item, std::string> read_item(const Fields& fields) {
  Item item;
  auto id = fields.find("id");
  if (id == fields.end() || !id->second.is_string()) return std::unexpected("\"id\" is not a text");
  item.id = id->second.get<std::string>();
  item.data = Json::object();
  for (const auto& [name, value] : fields) {
    // The id is held in item.id only, never in item.data. A null field is treated as not given, so
    // it is not an error for any variable.
    if (name == "id" || value.is_null()) continue;
    std::expected<Json, std::string> read;
    if (among(NAME_VARIABLES, name)) {
      read = read_names(name, value);
    } else if (among(DATE_VARIABLES, name)) {
      read = read_date(name, value);
    } else if (among(TEXT_VARIABLES, name)) {
      // read_text would turn a number into text, so a type of 5 would pass as "5"; the type alone
      // must already be a text.
      if (name == "type" && !value.is_string()) return std::unexpected("\"type\" is not a text");
      read = read_text(name, value);
    } else {
      continue;  // not a CSL variable: the program's own fields and the like
    }
    if (!read) return std::unexpected(std::move(read.error()));
    item.data[name] = std::move(*read);
  }
  return item;
}

}  // namespace vexo_cite::csl
