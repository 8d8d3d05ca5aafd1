// Duplicate proposals: pairs of works that share a stored identity key, or
// whose titles nearly match under one first author.
//
// Libraries run to tens of thousands of works and a single author can have
// thousands of them, so every title is normalised once per call and compared
// as a sorted set of interned word numbers; "distinct" judgements are indexed
// by the pair of groups they join instead of being scanned per proposal.
#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include "dedup_internal.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/identity.hpp"

namespace vexo_cite::dedup {

namespace {

using document::Key;

bool is_title_kind(std::string_view kind) {
  return kind == "title-near" || kind == "title-author" || kind == "title-year-author";
}

// Words are numbered as they are first seen; a set of words is a sorted
// vector of those numbers.
struct WordTable {
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::vector<char> has_digit;

  std::vector<std::uint32_t> words_of(std::string_view normalised) {
    std::vector<std::uint32_t> set;
    std::size_t start = 0;
    while (start < normalised.size()) {
      std::size_t end = normalised.find(' ', start);
      if (end == std::string_view::npos) end = normalised.size();
      if (end > start) {
        std::string word(normalised.substr(start, end - start));
        auto [it, fresh] = numbers.try_emplace(std::move(word), static_cast<std::uint32_t>(has_digit.size()));
        if (fresh)
          has_digit.push_back(std::any_of(it->first.begin(), it->first.end(),
                                          [](char c) { return c >= '0' && c <= '9'; }));
        set.push_back(it->second);
      }
      start = end + 1;
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
  }
};

double likeness(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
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
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size());
}

// The first author's name for the title pass: "family" when it is a text
// (even an empty one), else "literal".
const std::string* first_author_name(const Thing& view) {
  const Json* authors = view.get("author");
  if (!authors || !authors->is_array() || authors->empty()) return nullptr;
  const Json& first = authors->front();
  if (!first.is_object()) return nullptr;
  if (auto family = first.find("family"); family != first.end() && family->is_string())
    return &family->get_ref<const std::string&>();
  if (auto literal = first.find("literal"); literal != first.end() && literal->is_string())
    return &literal->get_ref<const std::string&>();
  return nullptr;
}

struct Evidence {
  std::vector<Key> stored;
  std::optional<Key> title_near;
};

bool holds(const std::vector<Key>& keys, std::string_view kind, std::string_view value) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.kind == kind && k.value == value; });
}

}  // namespace

std::vector<Key> stored_keys(const Thing* view) {
  return document::stored_keys(view ? view->get("keys") : nullptr);
}

const Thing* View::get(std::string_view id) {
  if (!fold.merges.representative.contains(id)) {
    auto it = fold.works.find(id);
    return it == fold.works.end() ? nullptr : &it->second;
  }
  auto cached = merged.find(id);
  if (cached != merged.end()) return cached->second ? &*cached->second : nullptr;
  auto view = fold.work(id);
  auto [it, _] = merged.emplace(std::string(id), std::move(view));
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

std::vector<Proposal> propose(const Fold& fold) {
  View views{fold, {}};

  // The live representatives, each with its merged view.
  struct Live {
    std::string_view id;
    const Thing* view;
  };
  std::vector<Live> live;
  for (const auto& [id, thing] : fold.works) {
    if (fold.resolve(id) != id) continue;
    const Thing* view = views.get(id);
    if (!view || view->deleted) continue;
    live.push_back({id, view});
  }

  // Stored-key groups: (kind, value) -> ids in byte order.
  std::map<std::pair<std::string, std::string>, std::vector<std::string_view>> groups;
  std::unordered_map<std::string_view, std::vector<Key>> keys_of;
  for (const Live& w : live) {
    auto keys = stored_keys(w.view);
    if (keys.empty()) continue;
    for (const Key& k : keys) {
      auto& ids = groups[{k.kind, k.value}];
      if (ids.empty() || ids.back() != w.id) ids.push_back(w.id);
    }
    keys_of.emplace(w.id, std::move(keys));
  }

  std::map<std::pair<std::string_view, std::string_view>, Evidence> evidence;
  for (const auto& [group, ids] : groups) {
    for (std::size_t i = 0; i < ids.size(); ++i)
      for (std::size_t j = i + 1; j < ids.size(); ++j) {
        if (ids[i] == ids[j]) continue;
        auto key = ids[i] < ids[j] ? std::pair{ids[i], ids[j]} : std::pair{ids[j], ids[i]};
        auto& found = evidence[key].stored;
        if (!holds(found, group.first, group.second)) found.push_back(Key{group.first, group.second, document::KEYING});
      }
  }

  // Title pass: works grouped by their first author's normalised name.
  struct Titled {
    std::string_view id;
    std::string normalised;
    std::vector<std::uint32_t> words;
  };
  WordTable table;
  std::map<std::string, std::vector<Titled>> by_author;
  for (const Live& w : live) {
    const Json* title = w.view->get("title");
    if (!title || !title->is_string()) continue;
    const std::string* name = first_author_name(*w.view);
    if (!name) continue;
    std::string author = identity::normalise_text(*name);
    if (author.empty()) continue;
    std::string normalised = identity::normalise_text(title->get_ref<const std::string&>());
    if (std::count(normalised.begin(), normalised.end(), ' ') < 2) continue;  // fewer than 3 words
    auto words = table.words_of(normalised);
    by_author[std::move(author)].push_back({w.id, std::move(normalised), std::move(words)});
  }
  for (const auto& [author, works] : by_author)
    for (std::size_t i = 0; i < works.size(); ++i)
      for (std::size_t j = i + 1; j < works.size(); ++j) {
        const Titled &x = works[i], &y = works[j];
        if (x.id == y.id) continue;
        if (TITLE_LIKENESS_THRESHOLD > likeness(x.words, y.words, table.has_digit)) continue;
        auto key = x.id < y.id ? std::pair{x.id, y.id} : std::pair{y.id, x.id};
        const std::string& low = std::min(x.normalised, y.normalised);
        const std::string& high = x.normalised < y.normalised ? y.normalised : x.normalised;
        auto& found = evidence[key];
        if (!found.title_near && !std::any_of(found.stored.begin(), found.stored.end(),
                                               [](const Key& k) { return k.kind == "title-near"; }))
          found.title_near = Key{"title-near", low + "|" + high, document::KEYING};
      }

  // Live "distinct" judgements by the pair of groups they join; the first in id order counts.
  std::map<std::pair<std::string, std::string>, const Thing*> distinct;
  for (const auto& [id, pair] : fold.pairs) {
    if (pair.deleted) continue;
    const Json* relation = pair.get("relation");
    if (!relation || *relation != "distinct") continue;
    auto colon = id.find(':');
    if (colon == std::string::npos) continue;
    distinct.emplace(fold::canonical_pair(fold.resolve(std::string_view(id).substr(0, colon)),
                                          fold.resolve(std::string_view(id).substr(colon + 1))),
                     &pair);
  }

  auto keys_for_id = [&](std::string_view id) -> const std::vector<Key>& {
    static const std::vector<Key> none;
    auto it = keys_of.find(id);
    return it == keys_of.end() ? none : it->second;
  };
  auto held_back = [&](std::string_view a, std::string_view b) {
    // A pair whose own judgement already says "same" is merged in the logs; when
    // a "distinct" judgement elsewhere in its group undoes the group, proposing
    // it again would merge it again after every sync, for ever.
    if (auto own = entry::pair_id(a, b)) {
      auto it = fold.pairs.find(*own);
      if (it != fold.pairs.end() && !it->second.deleted) {
        const Json* relation = it->second.get("relation");
        if (relation && *relation == "same") return true;
      }
    }
    auto judged = distinct.find(fold::canonical_pair(a, b));
    if (judged == distinct.end()) return false;
    const Json* keying = judged->second->get("keying");
    if (!keying || !keying->is_number_integer() || *keying != 2) return false;
    std::vector<std::string> considered;
    if (const Json* ev = judged->second->get("evidence"); ev && ev->is_array())
      for (const Json& e : *ev)
        if (e.is_string()) considered.push_back(e.get<std::string>());
    std::vector<Key> shared;
    for (const Key& k : keys_for_id(a))
      if (holds(keys_for_id(b), k.kind, k.value)) shared.push_back(k);
    const auto kinds = kinds_of(shared);
    return std::all_of(kinds.begin(), kinds.end(), [&](const std::string& kind) {
      return std::find(considered.begin(), considered.end(), kind) != considered.end();
    });
  };

  std::vector<Proposal> out;
  for (auto& [ids, found] : evidence) {
    if (held_back(ids.first, ids.second)) continue;
    Proposal p{std::string(ids.first), std::string(ids.second), std::move(found.stored), false};
    if (found.title_near) p.keys.push_back(std::move(*found.title_near));
    p.strong = std::any_of(p.keys.begin(), p.keys.end(), [](const Key& k) { return !is_title_kind(k.kind); });
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vexo_cite::dedup
