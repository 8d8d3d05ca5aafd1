#include "vexo_cite/bibtex_write.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace vexo_cite::bibtex {

namespace {

constexpr std::string_view NO_FIELD = "BibTeX has no field for it";
constexpr std::string_view DUPLICATE = "the entry already has a field of that name, and BibTeX keeps one";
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

void date_pairs(const Json& issued, std::vector<Pair>& out) {
  if (!issued.is_object()) return;
  auto parts = issued.find("date-parts");
  if (parts == issued.end() || !parts->is_array() || parts->empty()) return;
  const Json& first = parts->front();
  if (!first.is_array() || first.empty()) return;
  if (auto year = as_int64(first[0])) out.push_back({"year", std::to_string(*year)});
  if (first.size() > 1)
    if (auto month = as_int64(first[1])) out.push_back({"month", std::to_string(*month)});
}

std::optional<std::string> keywords(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::optional<std::string> joined;
  for (const Json& word : value) {
    if (!word.is_string()) continue;
    if (joined) *joined += ", ";
    else joined.emplace();
    *joined += encode(word.get_ref<const std::string&>());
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

void write_record(const Fields& fields, Exported& result) {
  std::string key = "untitled";
  if (auto id = fields.find("id"); id != fields.end() && id->second.is_string())
    key = id->second.get<std::string>();
  const std::string_view type = entry_type(fields);

  std::vector<Pair> pairs;
  for (const auto& [name, value] : fields) {
    if (name == "id" || name == "type") continue;
    if (name.starts_with("bibtex-")) {
      if (value.is_string()) pairs.push_back({name.substr(7), encode(value.get_ref<const std::string&>())});
      continue;
    }
    const Mapped* m = mapped(name);
    if (!m) {
      result.losses.push_back({key, name, loss_reason(name)});
      continue;
    }
    switch (m->shape) {
      case Shape::scalar:
        pairs.push_back({std::string(m->bibtex), scalar(value)});
        break;
      case Shape::container:
        pairs.push_back({type == "article" ? "journal" : "booktitle", scalar(value)});
        break;
      case Shape::names:
        if (value.is_array()) pairs.push_back({std::string(m->bibtex), write_names(value)});
        break;
      case Shape::keywords:
        if (auto joined = keywords(value)) pairs.push_back({std::string(m->bibtex), std::move(*joined)});
        break;
      case Shape::date:
        date_pairs(value, pairs);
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
  for (char c : text) {
    switch (c) {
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
    auto family = name.find("family");
    if (family != name.end() && family->is_string()) out += encode(family->get_ref<const std::string&>());
    auto given = name.find("given");
    if (given != name.end() && given->is_string() && !given->get_ref<const std::string&>().empty()) {
      out += ", ";
      out += encode(given->get_ref<const std::string&>());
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
