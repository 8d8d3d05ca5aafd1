// GET /v1/works: the library's live works, searched and sorted for a
// word processor's citation dialog.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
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

// The rows stand until the library changes; each request only filters them.
// Never destroyed: a thread making rows whole may outlive the last request.
KeptRows& kept_rows() {
  static KeptRows& rows = *new KeptRows;
  return rows;
}

// Rows made whole by a thread of their own between requests.
constexpr std::size_t WHOLE_IN_TURN = 1024;
// Requests waiting for the rows: a lock is no queue, so the thread making
// rows lets them go first.
std::atomic<int> requests_waiting{0};

// A first list makes only the rows it shows whole; the others are made in
// turns of the lock, so that a later search finds them made while a request
// that comes meanwhile waits one turn at most.
void make_rows_whole_later(const vexo_cite::kept::SharedFold& fold) {
  static std::atomic<bool> making{false};
  if (making.exchange(true)) return;
  std::thread([held = fold.shared(), generation = fold.generation()] {
    for (;;) {
      while (requests_waiting.load() > 0) std::this_thread::yield();
      const std::lock_guard guard(kept_rows().lock());
      if (!kept_rows().make_whole_some(*held, generation, WHOLE_IN_TURN)) break;
    }
    making = false;
  }).detach();
}

}  // namespace

Answer Service::works(const TextMap& query) const {
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());
  const std::vector<std::string> terms = terms_of(query);
  const std::size_t limit = limit_of(query);

  KeptRows& kept_rows = vexo_cite_service::kept_rows();
  ++requests_waiting;
  std::unique_lock guard(kept_rows.lock());
  --requests_waiting;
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
  const bool some_not_whole = !kept_rows.all_whole();
  guard.unlock();
  if (some_not_whole) make_rows_whole_later(opened->fold_state);
  warm_up_due_once_answered();
  return Json{{"works", std::move(listed)}};
}

}  // namespace vexo_cite_service
