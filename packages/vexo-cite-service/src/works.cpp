// GET /v1/works: the library's live works, searched and sorted for a
// word processor's citation dialog.
#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "opened.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_cite_service/server.hpp"
#include "vexo_cite_service/service.hpp"
#include "work_rows.hpp"

namespace vexo_cite_service {

namespace {

constexpr std::size_t DEFAULT_LIMIT = 50;
constexpr std::size_t MAX_LIMIT = 500;
// Rows a search makes whole at first, when it finds none whole.
constexpr std::size_t FIRST_SEARCHED = 256;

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

bool matches(std::string_view search, const std::vector<std::string>& terms) {
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return search.find(term) != std::string_view::npos; });
}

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
  const std::size_t count = kept_rows.count(opened->fold_state);
  for (std::size_t at = 0; at < count && listed.size() < limit; ++at) {
    // A list needs just as many rows whole as it lists; a search, not knowing
    // how far it will walk, makes twice as many whole each time it runs out.
    const std::size_t ahead = terms.empty() ? limit - listed.size() : std::max(FIRST_SEARCHED, at);
    const Row& row = kept_rows.whole(opened->fold, at, ahead);
    if (!terms.empty() && !matches(row.search(), terms)) continue;
    listed.push_back(Json{{"author", row.author()},
                          {"container", row.container()},
                          {"id", row.id()},
                          {"inline", vexo_cite::read::inline_label(row.author(), row.year())},
                          {"title", row.title()},
                          {"year", row.year()}});
  }
  warm_up_due_once_answered();
  return Json{{"works", std::move(listed)}};
}

}  // namespace vexo_cite_service
