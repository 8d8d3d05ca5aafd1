// GET /v1/works: the library's live works, searched and sorted for a
// word processor's citation dialog.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "opened.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

namespace {

constexpr std::size_t DEFAULT_LIMIT = 50;
constexpr std::size_t MAX_LIMIT = 500;

// At most one "+", then digits, fitting in 64 bits; else the default.
std::size_t limit_of(const TextMap& query) {
  auto found = query.find("limit");
  if (found == query.end()) return DEFAULT_LIMIT;
  std::string_view text = found->second;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return DEFAULT_LIMIT;
  std::uint64_t count = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (err != std::errc() || end != text.data() + text.size()) return DEFAULT_LIMIT;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, MAX_LIMIT));
}

std::vector<std::string> terms_of(const TextMap& query) {
  std::vector<std::string> terms;
  auto found = query.find("q");
  if (found == query.end()) return terms;
  const std::string lowered = vexo_cite::unicode::to_lower(found->second);
  std::string_view text = lowered;
  std::size_t pos = 0, start = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (vexo_cite::unicode::is_white_space(vexo_cite::unicode::next(text, pos))) {
      if (at > start) terms.emplace_back(text.substr(start, at - start));
      start = pos;
    }
  }
  if (pos > start) terms.emplace_back(text.substr(start));
  return terms;
}

void append_names(std::string& out, const vexo_cite::Fields& fields, const char* field) {
  auto list = fields.find(field);
  if (list == fields.end() || !list->second.is_array()) return;
  for (const Json& person : list->second) {
    if (!person.is_object()) continue;
    for (const char* part : {"family", "given", "literal"}) {
      auto name = person.find(part);
      if (name == person.end() || !name->is_string()) continue;
      if (!out.empty()) out += ' ';
      out += name->get_ref<const std::string&>();
    }
  }
}

void append_quoted(std::string& out, const std::string& text) {
  out += ' ';
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool matches(const std::string& search, const std::vector<std::string>& terms) {
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return search.find(term) != std::string::npos; });
}

struct Row {
  std::string author, container, id, title, year;
  std::string search;  // lower case: names, year, title and container
};

// Every live work's row, by author, year and id: what a search filters.
std::vector<Row> rows_of(const vexo_cite::Fold& fold) {
  std::vector<Row> rows;
  for (const vexo_cite::Thing& thing : fold.works) {
    const std::string id(thing.id);
    if (fold.resolve(id) != id) continue;
    const auto view = fold.work(id);
    if (!view || view->deleted) continue;
    const vexo_cite::Fields& fields = view->fields;
    Row row;
    row.id = id;
    row.year = vexo_cite::read::year(fields);
    row.title = vexo_cite::read::text(fields, "title");
    row.container = vexo_cite::read::text(fields, "container-title");
    append_names(row.search, fields, "author");
    append_names(row.search, fields, "editor");
    append_quoted(row.search, row.year);
    append_quoted(row.search, row.title);
    append_quoted(row.search, row.container);
    row.search = vexo_cite::unicode::to_lower(row.search);
    row.author = vexo_cite::read::authors(fields);
    rows.push_back(std::move(row));
  }
  // Ids are unique, so ordering by (author, year, id) is the stable sort by author and year.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (const int c = a.author.compare(b.author); c != 0) return c < 0;
    if (const int c = a.year.compare(b.year); c != 0) return c < 0;
    return a.id < b.id;
  });
  return rows;
}

}  // namespace

Answer Service::works(const TextMap& query) const {
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());
  const std::vector<std::string> terms = terms_of(query);
  const std::size_t limit = limit_of(query);

  // The rows stand until the library changes; each request only filters them.
  static vexo_cite::kept::Derived<std::vector<Row>> kept_rows;
  const auto rows = kept_rows.get(opened->fold_state, rows_of);
  Json listed = Json::array();
  for (const Row& row : *rows) {
    if (listed.size() >= limit) break;
    if (!terms.empty() && !matches(row.search, terms)) continue;
    listed.push_back(Json{{"author", row.author},
                          {"container", row.container},
                          {"id", row.id},
                          {"inline", vexo_cite::read::inline_label(row.author, row.year)},
                          {"title", row.title},
                          {"year", row.year}});
  }
  return Json{{"works", std::move(listed)}};
}

}  // namespace vexo_cite_service
