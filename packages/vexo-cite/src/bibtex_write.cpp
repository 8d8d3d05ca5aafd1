#include "vexo_cite/bibtex_write.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "bibtex_record.hpp"
#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::bibtex {

namespace {

constexpr std::string_view NO_FIELD = "BibTeX has no field for it";
constexpr std::string_view DUPLICATE = "the entry already has a field of that name, and BibTeX keeps one";
constexpr std::string_view UNNAMEABLE =
    "a BibTeX field name cannot be empty or hold white space, \"=\", \",\", braces or quotes";
constexpr std::string_view CHANGED = "BibTeX would read it back changed";
// A name longer than this is written unpadded rather than padding every line to it.
constexpr std::size_t MAX_WIDTH = 65535;

struct Pair {
  std::string name;
  std::string value;
};

std::string_view entry_type(const Fields& record) {
  const Json* type = nullptr;
  if (auto it = record.find("type"); it != record.end() && it->second.is_string()) type = &it->second;
  const std::string_view csl = type ? std::string_view(type->get_ref<const std::string&>()) : "document";
  if (csl == "article-journal" || csl == "article-magazine" || csl == "article-newspaper" || csl == "article")
    return "article";
  if (csl == "book") return "book";
  if (csl == "chapter") return "incollection";
  if (csl == "paper-conference") return "inproceedings";
  if (csl == "report") return "techreport";
  if (csl == "thesis") return "phdthesis";
  if (csl == "manuscript") return "unpublished";
  if (csl == "pamphlet") return "booklet";
  return "misc";
}

enum class Shape { scalar, names, date, keywords, container };

struct Mapped {
  std::string_view csl;
  std::string_view bibtex;
  Shape shape;
};

// Sorted by CSL name for the lookup below.
constexpr Mapped FIELDS[] = {
    {"DOI", "doi", Shape::scalar},
    {"ISBN", "isbn", Shape::scalar},
    {"ISSN", "issn", Shape::scalar},
    {"URL", "url", Shape::scalar},
    {"abstract", "abstract", Shape::scalar},
    {"author", "author", Shape::names},
    {"chapter-number", "chapter", Shape::scalar},
    {"collection-title", "series", Shape::scalar},
    {"container-title", "", Shape::container},
    {"crossref", "crossref", Shape::scalar},
    {"edition", "edition", Shape::scalar},
    {"editor", "editor", Shape::names},
    {"issue", "number", Shape::scalar},
    {"issued", "", Shape::date},
    {"keyword", "keywords", Shape::keywords},
    {"language", "language", Shape::scalar},
    {"note", "note", Shape::scalar},
    {"page", "pages", Shape::scalar},
    {"publisher", "publisher", Shape::scalar},
    {"publisher-place", "address", Shape::scalar},
    {"title", "title", Shape::scalar},
    {"volume", "volume", Shape::scalar},
};

const Mapped* mapped(std::string_view csl) {
  auto it = std::lower_bound(std::begin(FIELDS), std::end(FIELDS), csl,
                             [](const Mapped& m, std::string_view name) { return m.csl < name; });
  return it != std::end(FIELDS) && it->csl == csl ? &*it : nullptr;
}

std::string_view loss_reason(std::string_view field) {
  if (field == "keys") return "an identity key is this library's bookkeeping and means nothing elsewhere";
  if (field == "tags" || field == "rating" || field == "read-state" || field == "collections")
    return "the person's own filing, which does not travel";
  if (field == "accessed") return "BibTeX has no accessed date; a note would be a guess at somebody's style";
  if (field == "date-added" || field == "date-modified" || field == "library-id") return "local library data";
  if (field == "attachment-path") return "a path on one machine";
  return NO_FIELD;
}

// Compact JSON text; strings that are not valid UTF-8 are written with
// replacement characters rather than throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string scalar(const Json& value) {
  return encode(value.is_string() ? value.get_ref<const std::string&>() : compact(value));
}

std::optional<std::int64_t> as_int64(const Json& part) {
  if (part.is_number_integer() && !part.is_number_unsigned()) return part.get<std::int64_t>();
  if (part.is_number_unsigned()) {
    const auto u = part.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Whether `text` between braces reads back as itself: its braces balance,
// counted as the reader counts them (a backslash takes the next byte along).
bool reads_back_braced(std::string_view text) {
  long depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size()) return false;  // it would take the closing brace
    } else if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

// The date fields of an entry, from "issued" and the date texts the reader
// kept as written ("bibtex-date", "bibtex-year", "bibtex-month"), which go
// out in place of what "issued" would give. `lost` names the record fields
// that would not read back the same.
struct DateOut {
  std::vector<Pair> pairs;  // year, month, date
  std::set<std::string, std::less<>> lost;
};

const std::string* text_field(const Fields& record, std::string_view name) {
  const auto it = record.find(name);
  return it != record.end() && it->second.is_string() ? &it->second.get_ref<const std::string&>() : nullptr;
}

std::string two_digits(std::int64_t n) {
  char out[8];
  std::snprintf(out, sizeof out, "%02d", static_cast<int>(n));
  return out;
}

DateOut date_out(const Fields& record) {
  DateOut out;
  std::array<std::optional<std::int64_t>, 3> parts;
  std::size_t count = 0;
  const auto issued = record.find("issued");
  if (issued != record.end() && issued->second.is_object()) {
    const auto list = issued->second.find("date-parts");
    if (list != issued->second.end() && list->is_array() && !list->empty() && list->front().is_array()) {
      const Json& first = list->front();
      count = std::min<std::size_t>(first.size(), 3);
      for (std::size_t i = 0; i < count; ++i) parts[i] = as_int64(first[i]);
    }
  }

  std::optional<std::string> date, year, month;
  const auto raw = [&](std::string_view field, std::optional<std::string>& slot) {
    const std::string* text = text_field(record, field);
    if (text == nullptr) return;
    if (reads_back_braced(*text)) slot = *text;
    else out.lost.emplace(field);
  };
  raw("bibtex-date", date);
  raw("bibtex-year", year);
  raw("bibtex-month", month);
  if (!year && parts[0]) year = std::to_string(*parts[0]);
  if (!month && parts[1]) month = std::to_string(*parts[1]);
  // A day has no field of its own: a full date carries it, when it reads.
  if (!date && count == 3 && parts[0] && parts[1] && parts[2] && *parts[0] >= 0 && *parts[1] >= 1 &&
      *parts[1] <= 12 && *parts[2] >= 1 && *parts[2] <= 31)
    date = std::to_string(*parts[0]) + "-" + two_digits(*parts[1]) + "-" + two_digits(*parts[2]);
  if (year) out.pairs.push_back({"year", *year});
  if (month) out.pairs.push_back({"month", *month});
  if (date) out.pairs.push_back({"date", *date});

  // Read back as the reader would, and name what does not come back.
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
  };
  const std::string_view date_view = view(date), year_view = view(year), month_view = view(month);
  const Dates back = read_dates(date ? &date_view : nullptr, year ? &year_view : nullptr,
                                month ? &month_view : nullptr);
  const auto check = [&](std::string_view field, const std::optional<std::string_view>& read) {
    const std::string* text = text_field(record, field);
    if (text != nullptr && (!read || *read != *text)) out.lost.emplace(field);
  };
  check("bibtex-date", back.date);
  check("bibtex-year", back.year);
  check("bibtex-month", back.month);
  if (issued != record.end()) {
    Json again = Json::object();
    if (!back.parts.empty()) again["date-parts"] = Json::array({Json(back.parts)});
    if (back.parts.empty() || again != issued->second) out.lost.emplace("issued");
  }
  return out;
}

// A keyword list; a comma or semicolon inside a keyword goes between braces,
// where the reader does not split.
std::optional<std::string> keywords(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::optional<std::string> joined;
  for (const Json& word : value) {
    if (!word.is_string()) continue;
    if (joined) *joined += ", ";
    else joined.emplace();
    for (const char c : encode(word.get_ref<const std::string&>())) {
      if (c == ',' || c == ';') {
        *joined += '{';
        *joined += c;
        *joined += '}';
      } else {
        *joined += c;
      }
    }
  }
  return joined;
}

std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void write_entry(std::string& out, std::string_view type, std::string_view key, const std::vector<Pair>& pairs) {
  out += '@';
  out += type;
  out += '{';
  out += key;
  out += ",\n";
  std::size_t width = 0;
  for (const Pair& p : pairs) width = std::max(width, p.name.size());
  width = std::min(width, MAX_WIDTH);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out += "  ";
    out += pairs[i].name;
    const std::size_t chars = char_count(pairs[i].name);
    if (chars < width) out.append(width - chars, ' ');
    out += " = {";
    out += pairs[i].value;
    out += '}';
    if (i + 1 < pairs.size()) out += ',';
    out += '\n';
  }
  out += "}\n\n";
}

// A name the reader reads back as a "bibtex-" field of the same name: the
// field reader stops at white space and "=", a comma or brace would end the
// entry's field list early, and a quote has no business in a name.
bool writable_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = unicode::next(name, at);
    if (c == '=' || c == ',' || c == '{' || c == '}' || c == '"' || unicode::is_white_space(c)) return false;
  }
  return name.front() != ')';
}

// The CSL fields that several BibTeX fields fill: the reader gives the field
// to the first of them in byte order and keeps the others as "bibtex-" fields.
struct Shared {
  std::string_view csl;
  std::array<std::string_view, 4> bibtex;  // in byte order; empty at the end
};
constexpr std::array<Shared, 3> SHARED = {{
    {"container-title", {"booktitle", "journal", "journaltitle", ""}},
    {"publisher", {"institution", "organization", "publisher", "school"}},
    {"publisher-place", {"address", "location", "", ""}},
}};

// The BibTeX name for a shared CSL field, so that it reads back as that
// field: `preferred` unless a "bibtex-" twin would sort before it and take
// its place, then the first name of the family; none when even that is taken.
std::optional<std::string_view> shared_name(const Fields& record, std::string_view csl, std::string_view preferred) {
  const auto family = std::ranges::find(SHARED, csl, &Shared::csl);
  if (family == SHARED.end()) return preferred;
  std::optional<std::string_view> first_kept;
  for (std::string_view name : family->bibtex) {
    if (name.empty()) break;
    if (text_field(record, "bibtex-" + std::string(name)) != nullptr) {
      first_kept = name;
      break;
    }
  }
  if (!first_kept || preferred < *first_kept) return preferred;
  if (family->bibtex[0] < *first_kept) return family->bibtex[0];
  return std::nullopt;
}

void write_record(const Fields& fields, Exported& result) {
  std::string key = "untitled";
  if (auto id = fields.find("id"); id != fields.end() && id->second.is_string())
    key = id->second.get<std::string>();
  const std::string_view type = entry_type(fields);
  const auto lose = [&](std::string_view field, std::string_view why) {
    result.losses.push_back({key, std::string(field), why});
  };

  // The date fields go out together, at the place of "issued" or else of
  // the first date text kept as written.
  DateOut dates = date_out(fields);
  const bool has_issued = fields.contains("issued");
  bool dates_written = false;
  const auto write_dates = [&](std::vector<Pair>& pairs) {
    if (dates_written) return;
    dates_written = true;
    for (Pair& pair : dates.pairs) pairs.push_back(std::move(pair));
  };

  std::vector<Pair> pairs;
  for (const auto& [name, value] : fields) {
    if (name == "id" || name == "type") continue;
    if (dates.lost.contains(name)) lose(name, CHANGED);
    if (name == "bibtex-date" || name == "bibtex-year" || name == "bibtex-month") {
      if (value.is_string() && !has_issued) write_dates(pairs);
      continue;
    }
    if (name.starts_with("bibtex-")) {
      if (!value.is_string()) continue;
      if (!writable_name(std::string_view(name).substr(7))) {
        lose(name, UNNAMEABLE);
        continue;
      }
      pairs.push_back({name.substr(7), encode(value.get_ref<const std::string&>())});
      continue;
    }
    const Mapped* m = mapped(name);
    if (!m) {
      lose(name, loss_reason(name));
      continue;
    }
    switch (m->shape) {
      case Shape::scalar:
      case Shape::container: {
        const std::string_view preferred =
            m->shape == Shape::scalar ? m->bibtex : type == "article" ? "journal" : "booktitle";
        if (const auto bibtex = shared_name(fields, name, preferred))
          pairs.push_back({std::string(*bibtex), scalar(value)});
        else
          lose(name, CHANGED);
        break;
      }
      case Shape::names:
        if (value.is_array()) {
          std::string written = write_names(value);
          // The reader adds no field for an empty list.
          if (const Json back = parse_names(written); back.empty() || back != value) lose(name, CHANGED);
          pairs.push_back({std::string(m->bibtex), std::move(written)});
        }
        break;
      case Shape::keywords:
        if (auto joined = keywords(value)) {
          if (Json(read_keywords(*joined)) != value)
            lose(name, CHANGED);
          pairs.push_back({std::string(m->bibtex), std::move(*joined)});
        }
        break;
      case Shape::date:
        write_dates(pairs);
        break;
    }
  }

  // BibTeX keeps one field of a name: the first in walk order stays.
  std::set<std::string, std::less<>> seen;
  std::vector<Pair> kept;
  kept.reserve(pairs.size());
  for (Pair& p : pairs) {
    if (seen.insert(p.name).second) kept.push_back(std::move(p));
    else result.losses.push_back({key, p.name, DUPLICATE});
  }
  write_entry(result.text, type, key, kept);
}

}  // namespace

std::string encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '-':
        // "--" would read back as a dash: an empty group keeps the hyphens apart.
        out += c;
        if (i + 1 < text.size() && text[i + 1] == '-') out += "{}";
        break;
      case '#': case '$': case '%': case '&': case '_': case '{': case '}':
        out += '\\';
        out += c;
        break;
      case '\\':
        out += "\\textbackslash{}";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// What of a name part goes between braces, where the name reader does not
// look: the word "and" (beside the " and " that joins names it would part
// them), a comma (it would end the family name), white space (it would part
// words). Of "and" and "others" the second letter is braced: a name that
// starts and ends with a brace would read as a literal.
struct Guard {
  bool commas = false;
  bool spaces = false;
};

bool ascii_iequals(std::string_view a, std::string_view lower) {
  return std::ranges::equal(a, lower, [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x) == y;
  });
}

bool white_space_at(std::string_view text, std::size_t at) {
  return at < text.size() && unicode::is_white_space(unicode::next(text, at));
}

std::string guarded(std::string_view text, Guard guard) {
  std::string out;
  bool word_start = true;
  for (std::size_t at = 0; at < text.size();) {
    if (word_start && ascii_iequals(text.substr(at, 3), "and") && (at + 3 == text.size() || white_space_at(text, at + 3))) {
      out += text[at];
      out += '{';
      out += text[at + 1];
      out += '}';
      out += text[at + 2];
      at += 3;
      word_start = false;
      continue;
    }
    const std::size_t start = at;
    const char32_t c = unicode::next(text, at);
    const std::string_view character = text.substr(start, at - start);
    word_start = unicode::is_white_space(c);
    if ((guard.spaces && word_start) || (guard.commas && c == ',')) {
      out += '{';
      out += encode(character);
      out += '}';
    } else {
      out += encode(character);
      if (c == '-' && at < text.size() && text[at] == '-') out += "{}";
    }
  }
  // A name that is "others" alone means "et al." to the reader.
  if (guard.spaces && ascii_iequals(out, "others")) out = out.substr(0, 1) + "{" + out.substr(1, 1) + "}" + out.substr(2);
  return out;
}

}  // namespace

// Each name in the form the reader takes back: "{literal}", "family, given"
// ("family," for an empty given) or the family alone as one word.
std::string write_names(const Json& names) {
  std::string out;
  if (!names.is_array()) return out;
  bool first = true;
  for (const Json& name : names) {
    if (!first) out += " and ";
    first = false;
    if (!name.is_object()) continue;
    if (auto literal = name.find("literal"); literal != name.end() && literal->is_string()) {
      out += '{';
      out += encode(literal->get_ref<const std::string&>());
      out += '}';
      continue;
    }
    const auto family = name.find("family");
    const std::string_view family_text =
        family != name.end() && family->is_string() ? std::string_view(family->get_ref<const std::string&>()) : "";
    const auto given = name.find("given");
    if (given == name.end() || !given->is_string()) {
      out += guarded(family_text, {.commas = true, .spaces = true});
      continue;
    }
    out += guarded(family_text, {.commas = true});
    out += ',';
    if (!given->get_ref<const std::string&>().empty()) {
      out += ' ';
      out += guarded(given->get_ref<const std::string&>(), {});
    }
  }
  return out;
}

Exported to_bibtex(std::span<const Fields> records) {
  Exported result;
  for (const Fields& record : records) write_record(record, result);
  return result;
}

}  // namespace vexo_cite::bibtex
