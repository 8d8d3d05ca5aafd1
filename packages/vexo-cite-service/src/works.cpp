// GET /v1/works: the library's live works, searched and sorted for a
// word processor's citation dialog.
#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "opened.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/split_work.hpp"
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

// The row of a representative's merged view; none when it is in the Trash
// or no work of the fold.
std::optional<Row> row_of(const vexo_cite::Fold& fold, const std::string& id) {
  if (!fold.works.contains(id) || fold.resolve(id) != id) return std::nullopt;
  const auto view = fold.work(id);
  if (!view || view->deleted) return std::nullopt;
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
  return row;
}

// Ids are unique, so ordering by (author, year, id) is the stable sort by author and year.
struct Place {
  std::string author, year, id;
  auto operator<=>(const Place&) const = default;
};

// Every live work's row, by author, year and id: what a search filters.
// Kept over the library's folds: after a change only the rows of the works
// it touched are made again.
class KeptRows {
 public:
  using Rows = std::map<Place, Row>;

  // The rows of this fold; the caller holds `lock()` while it reads them.
  const Rows& rows(const vexo_cite::kept::SharedFold& fold) {
    const vexo_cite::Fold& folded = *fold;
    if (!filled_ || generation_ != fold.generation()) {
      const vexo_cite::kept::Changes changed =
          filled_ ? vexo_cite::kept::changes(fold, generation_) : vexo_cite::kept::Changes::everything();
      if (changed.all || changed.merges || changed.works.size() > places_.size() / 4 + 64) {
        rows_.clear();
        places_.clear();
        // A whole library's rows cost several folds on one thread; made apart, placed in order.
        std::vector<std::optional<Row>> made(folded.works.size());
        vexo_cite::split_work(made.size(), 2000, [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to; ++i)
            made[i] = row_of(folded, std::string((folded.works.begin() + i)->id));
        });
        for (std::optional<Row>& row : made)
          if (row) place(std::move(*row));
      } else {
        for (const std::string& id : changed.works) {
          const std::string rep = folded.resolve(id);
          if (auto place = places_.find(rep); place != places_.end()) {
            rows_.erase(place->second);
            places_.erase(place);
          }
          put(folded, rep);
        }
      }
      filled_ = true;
      generation_ = fold.generation();
    }
    return rows_;
  }
  std::mutex& lock() { return lock_; }

 private:
  void put(const vexo_cite::Fold& fold, const std::string& id) {
    if (auto row = row_of(fold, id)) place(std::move(*row));
  }
  void place(Row row) {
    Place at{row.author, row.year, row.id};
    places_.insert_or_assign(row.id, at);
    rows_.insert_or_assign(std::move(at), std::move(row));
  }

  std::mutex lock_;
  bool filled_ = false;
  std::uint64_t generation_ = 0;
  Rows rows_;
  std::unordered_map<std::string, Place> places_;
};

}  // namespace

Answer Service::works(const TextMap& query) const {
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());
  const std::vector<std::string> terms = terms_of(query);
  const std::size_t limit = limit_of(query);

  // The rows stand until the library changes; each request only filters them.
  static KeptRows kept_rows;
  std::lock_guard guard(kept_rows.lock());
  Json listed = Json::array();
  for (const auto& [place, row] : kept_rows.rows(opened->fold_state)) {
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
