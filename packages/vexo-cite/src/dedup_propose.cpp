// Duplicate proposals: pairs of works that share a stored identity key, or
// whose titles nearly match under one first author. The pairs themselves are
// found by the kept index (dedup_index.cpp); here are the pieces it is made
// of and the judgements that hold a pair back.
#include <algorithm>
#include <charconv>
#include <mutex>
#include <tuple>

#include "dedup_internal.hpp"
#include "dedup_marks.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/dedup_index.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::dedup {

using document::Key;

namespace {

// The Dice coefficient of two word sets with `shared` words in common.
double dice(std::size_t shared, std::size_t first, std::size_t second) {
  return 2.0 * static_cast<double>(shared) / static_cast<double>(first + second);
}

bool holds(std::span<const Key> keys, std::string_view kind, std::string_view value) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.kind == kind && k.value == value; });
}

}  // namespace

void put_texts(std::string& out, std::span<const std::string_view> texts) {
  out.clear();
  for (std::string_view text : texts) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
  }
}

bool same_texts(std::string_view kept, std::span<const std::string_view> texts) {
  std::size_t at = 0;
  for (std::string_view text : texts) {
    char length[24];
    const auto written = std::to_chars(length, length + sizeof length, text.size()).ptr - length;
    const std::string_view prefix(length, static_cast<std::size_t>(written));
    if (kept.substr(at, prefix.size()) != prefix) return false;
    at += prefix.size();
    if (at >= kept.size() || kept[at] != ':') return false;
    ++at;
    if (kept.substr(at, text.size()) != text) return false;
    at += text.size();
  }
  return at == kept.size();
}

bool is_title_kind(std::string_view kind) {
  return kind == "title-near" || kind == "title-author" || kind == "title-year-author";
}

std::vector<std::uint32_t> WordTable::words_of(std::string_view normalised) {
  std::vector<std::uint32_t> set;
  std::size_t start = 0;
  while (start < normalised.size()) {
    std::size_t end = normalised.find(' ', start);
    if (end == std::string_view::npos) end = normalised.size();
    if (end > start) set.push_back(number_of(normalised.substr(start, end - start)));
    start = end + 1;
  }
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::uint32_t WordTable::number_of(std::string_view word) {
  if (auto known = numbers.find(word); known != numbers.end()) return known->second;
  const auto number = static_cast<std::uint32_t>(has_digit.size());
  numbers.emplace(std::string(word), number);
  has_digit.push_back(std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }));
  return number;
}

double likeness(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                const std::vector<char>& has_digit) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t i = 0, j = 0, shared = 0;
  bool a_number = false, b_number = false;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i] < b[j])) {
      a_number = a_number || has_digit[a[i]];
      ++i;
    } else if (i == a.size() || b[j] < a[i]) {
      b_number = b_number || has_digit[b[j]];
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  // Titles that differ in a number (volume, part, year) are different works.
  if (a_number && b_number) return 0.0;
  return dice(shared, a.size(), b.size());
}

// Against m words, s shared words give at most dice(s, n, s) since m >= s.
std::size_t fewest_shared(std::size_t n) {
  for (std::size_t s = 1; s < n; ++s)
    if (!(TITLE_LIKENESS_THRESHOLD > dice(s, n, s))) return s;
  return n;
}

std::optional<std::string> first_author_name(const Thing& view) {
  const Value value = view.get("author");
  if (!value.is_array()) return std::nullopt;
  const Json authors = value.json();
  if (authors.empty()) return std::nullopt;
  const Json& first = authors.front();
  if (!first.is_object()) return std::nullopt;
  if (auto family = first.find("family"); family != first.end() && family->is_string())
    return family->get<std::string>();
  if (auto literal = first.find("literal"); literal != first.end() && literal->is_string())
    return literal->get<std::string>();
  return std::nullopt;
}

// Text outside ASCII takes the slow, decomposing path, and a library repeats
// its words. No word crosses a space, so the pieces' forms joined by single
// spaces are the title's form.
std::string TitleNormaliser::operator()(std::string_view title) {
  if (unicode::is_ascii(title)) return identity::normalise_text(title);
  std::string out;
  for (std::size_t start = 0; start <= title.size();) {
    std::size_t end = title.find(' ', start);
    if (end == std::string_view::npos) end = title.size();
    if (end > start) {
      const std::string_view piece = title.substr(start, end - start);
      auto known = pieces.find(piece);
      if (known == pieces.end()) known = pieces.emplace(std::string(piece), identity::normalise_text(piece)).first;
      if (!known->second.empty()) {
        if (!out.empty()) out += ' ';
        out += known->second;
      }
    }
    start = end + 1;
  }
  return out;
}

// Live "distinct" judgements by the pair of groups they join; the first in id order counts.
HeldBack::HeldBack(const Fold& fold) : fold_(fold) {
  for (const Thing& pair : fold.pairs) {
    if (!fold::holds_relation(pair, "distinct")) continue;
    if (const auto sides = fold::pair_sides(pair.id))
      distinct_.emplace(fold::canonical_pair(fold.resolve(sides->first), fold.resolve(sides->second)), &pair);
  }
}

bool HeldBack::operator()(std::string_view a, std::string_view b, std::span<const Key> shared) const {
  // A pair whose own judgement already says "same" is merged in the logs; when
  // a "distinct" judgement elsewhere in its group undoes the group, proposing
  // it again would merge it again after every sync, for ever.
  if (auto own = entry::pair_id(a, b)) {
    const Thing* judgement = fold_.pairs.find(*own);
    if (judgement && fold::holds_relation(*judgement, "same")) return true;
  }
  auto judged = distinct_.find(fold::canonical_pair(a, b));
  if (judged == distinct_.end()) return false;
  const Json keying = judged->second->get("keying").json();
  if (!keying.is_number_integer() || keying != 2) return false;
  std::vector<std::string> considered;
  if (const Json ev = judged->second->get("evidence").json(); ev.is_array())
    for (const Json& e : ev)
      if (e.is_string()) considered.push_back(e.get<std::string>());
  const auto kinds = kinds_of({shared.begin(), shared.end()});
  return std::all_of(kinds.begin(), kinds.end(), [&](const std::string& kind) {
    return std::find(considered.begin(), considered.end(), kind) != considered.end();
  });
}

std::vector<Key> stored_keys(const Thing* view) {
  if (!view) return {};
  const Value keys = view->get("keys");
  if (!keys) return {};
  const Json json = keys.json();
  return document::stored_keys(&json);
}

const Thing* View::get(std::string_view id) {
  if (!fold.merges.representative.contains(id)) return fold.works.find(id);
  auto cached = merged.find(id);
  if (cached != merged.end()) return cached->second ? &*cached->second : nullptr;
  auto [it, _] = merged.emplace(std::string(id), fold.view(id));
  return it->second ? &*it->second : nullptr;
}

std::vector<Key> shared_keys_in(View& views, std::string_view first, std::string_view second) {
  const auto mine = stored_keys(views.get(first));
  if (mine.empty()) return {};
  const auto theirs = stored_keys(views.get(second));
  std::vector<Key> out;
  for (const Key& k : mine)
    if (holds(theirs, k.kind, k.value)) out.push_back(k);
  return out;
}

std::vector<std::string> kinds_of(const std::vector<Key>& keys) {
  std::vector<std::string> kinds;
  for (const Key& k : keys) kinds.push_back(k.kind);
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

std::vector<std::string> Proposal::kinds() const {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(k.kind);
  return out;
}

double title_likeness(std::string_view first, std::string_view second) {
  WordTable table;
  auto a = table.words_of(identity::normalise_text(first));
  auto b = table.words_of(identity::normalise_text(second));
  return likeness(a, b, table.has_digit);
}

std::vector<Key> shared_keys(const Fold& fold, std::string_view first, std::string_view second) {
  View views{fold, {}};
  return shared_keys_in(views, first, second);
}

std::vector<std::string> shared_kinds(const Fold& fold, std::string_view first, std::string_view second) {
  return kinds_of(shared_keys(fold, first, second));
}

namespace {
// One index for the process: the library open now is the one asked about
// again and again, and a fold of another library only costs a fresh start.
struct KeptIndex {
  std::mutex lock;
  ProposalIndex index;
  // The kept fold the index last saw; 0 when it is not known.
  std::uint64_t generation = 0;
  // What the index saw of the works, for a fold that names none as changed.
  SeenWorks seen;

  std::vector<Proposal> update(const Fold& fold) {
    generation = 0;
    seen.forget();
    return index.update(fold);
  }
  std::vector<Proposal> update(const kept::SharedFold& fold) {
    const kept::Changes changed =
        generation == 0 ? kept::Changes::everything() : kept::changes(fold, generation);
    std::vector<Proposal> out;
    if (changed.all || changed.merges) {
      // The merge groups may differ too: a work that joined or left a group
      // shows as gone or come, its representative as changed.
      auto marks = marks_of(fold);
      const auto named = index.empty() ? std::nullopt : seen.changed(*marks);
      out = named ? index.update(*fold, *named) : index.update(*fold);
      seen.saw_all(std::move(marks));
    } else {
      out = index.update(*fold, changed.works);
      seen.saw_named(*fold, changed.works);
    }
    generation = fold.generation();
    return out;
  }
};
KeptIndex& kept_index() {
  static KeptIndex kept;
  return kept;
}

template <class Folded>
std::vector<Proposal> strong_of(const Folded& fold, const Fold& folded) {
  KeptIndex& kept = kept_index();
  std::lock_guard guard(kept.lock);
  if (kept.index.empty()) return ProposalIndex::strong_afresh(folded);
  std::vector<Proposal> strong;
  for (Proposal& p : kept.update(fold))
    if (p.strong) strong.push_back(std::move(p));
  return strong;
}
}  // namespace

std::vector<Proposal> propose(const Fold& fold) {
  KeptIndex& kept = kept_index();
  std::lock_guard guard(kept.lock);
  return kept.update(fold);
}

std::vector<Proposal> propose(const kept::SharedFold& fold) {
  KeptIndex& kept = kept_index();
  std::lock_guard guard(kept.lock);
  return kept.update(fold);
}

std::vector<Proposal> propose_strong(const Fold& fold) { return strong_of(fold, fold); }

std::vector<Proposal> propose_strong(const kept::SharedFold& fold) { return strong_of(fold, *fold); }

std::optional<Proposal> proposed_pair(const Fold& fold, std::string_view x, std::string_view y) {
  return ProposalIndex::pair_afresh(fold, x, y);
}

LookedAt last_looked_at() {
  KeptIndex& kept = kept_index();
  std::lock_guard guard(kept.lock);
  return {kept.index.last_compared(), last_rekeyed()};
}

void forget_kept() {
  {
    KeptIndex& kept = kept_index();
    std::lock_guard guard(kept.lock);
    kept.index = ProposalIndex{};
    kept.generation = 0;
    kept.seen.forget();
  }
  forget_current_keys();
}

}  // namespace vexo_cite::dedup
