// Duplicate proposals: pairs of works that share a stored identity key, or
// whose titles nearly match under one first author.
//
// Libraries run to tens of thousands of works and a single author can have
// thousands of them, so every title is normalised once per call and held as a
// sorted set of interned word numbers, and only titles that share one of
// their rarest words are compared at all (a pair that shares none of them
// cannot reach the threshold). "Distinct" judgements are indexed by the pair
// of groups they join instead of being scanned per proposal.
#include <algorithm>
#include <deque>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "dedup_internal.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::dedup {

namespace {

using document::Key;

bool is_title_kind(std::string_view kind) {
  return kind == "title-near" || kind == "title-author" || kind == "title-year-author";
}

// The Dice coefficient of two word sets with `shared` words in common.
double dice(std::size_t shared, std::size_t first, std::size_t second) {
  return 2.0 * static_cast<double>(shared) / static_cast<double>(first + second);
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// Words are numbered as they are first seen; a set of words is a sorted
// vector of those numbers.
struct WordTable {
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers;
  std::vector<char> has_digit;

  std::vector<std::uint32_t> words_of(std::string_view normalised) {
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

  std::uint32_t number_of(std::string_view word) {
    if (auto known = numbers.find(word); known != numbers.end()) return known->second;
    const auto number = static_cast<std::uint32_t>(has_digit.size());
    numbers.emplace(std::string(word), number);
    has_digit.push_back(std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }));
    return number;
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
  return dice(shared, a.size(), b.size());
}

// The first author's name for the title pass: "family" when it is a text
// (even an empty one), else "literal".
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

// identity::normalise_text of titles. Text outside ASCII takes the slow,
// decomposing path, and a library repeats its words, so each piece of a title
// between two spaces is normalised once per call. No word crosses a space, so
// the pieces' forms joined by single spaces are the title's form.
struct TitleNormaliser {
  std::unordered_map<std::string_view, std::string> pieces;  // views into the fold's titles

  std::string operator()(std::string_view title) {
    if (unicode::is_ascii(title)) return identity::normalise_text(title);
    std::string out;
    for (std::size_t start = 0; start <= title.size();) {
      std::size_t end = title.find(' ', start);
      if (end == std::string_view::npos) end = title.size();
      if (end > start) {
        const std::string_view piece = title.substr(start, end - start);
        auto known = pieces.find(piece);
        if (known == pieces.end()) known = pieces.emplace(piece, identity::normalise_text(piece)).first;
        if (!known->second.empty()) {
          if (!out.empty()) out += ' ';
          out += known->second;
        }
      }
      start = end + 1;
    }
    return out;
  }
};

bool holds(const std::vector<Key>& keys, std::string_view kind, std::string_view value) {
  return std::any_of(keys.begin(), keys.end(), [&](const Key& k) { return k.kind == kind && k.value == value; });
}

// A live representative with its merged view and stored keys. Works are held
// in byte order of their ids, so comparing two positions compares the ids.
struct Live {
  std::string_view id;
  const Thing* view;
  std::vector<Key> keys;
};

// Two positions in the list of live works, the smaller in the high half.
using PairCode = std::uint64_t;
PairCode pair_code(std::uint32_t x, std::uint32_t y) {
  return x < y ? (PairCode{x} << 32 | y) : (PairCode{y} << 32 | x);
}

struct Evidence {
  std::vector<Key> stored;
  std::optional<Key> title_near;
};
using EvidenceMap = std::unordered_map<PairCode, Evidence>;

bool is_representative(const Fold& fold, std::string_view id) {
  auto rep = fold.merges.representative.find(id);
  return rep == fold.merges.representative.end() || rep->second == id;
}

std::vector<Live> live_works(const Fold& fold, View& views) {
  std::vector<Live> live;
  for (const Thing& thing : fold.works) {
    if (!is_representative(fold, thing.id)) continue;
    const Thing* view = views.get(thing.id);
    if (!view || view->deleted) continue;
    live.push_back({thing.id, view, stored_keys(view)});
  }
  return live;
}

// Every two works that carry one (kind, value), whatever its keying.
void key_pairs(const std::vector<Live>& live, EvidenceMap& evidence) {
  struct KeyHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
      return std::hash<std::string_view>()(k.first) * 31 + std::hash<std::string_view>()(k.second);
    }
  };
  constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  // Most keys are carried by one work: only a second carrier opens a group.
  struct Seen {
    std::uint32_t first;
    std::uint32_t group = NONE;
  };
  std::unordered_map<std::pair<std::string_view, std::string_view>, Seen, KeyHash> seen;
  seen.reserve(live.size() * 4);
  std::vector<std::pair<const Key*, std::vector<std::uint32_t>>> groups;
  for (std::uint32_t w = 0; w < live.size(); ++w)
    for (const Key& k : live[w].keys) {
      auto [it, fresh] = seen.try_emplace({k.kind, k.value}, Seen{w});
      if (fresh || it->second.first == w) continue;
      if (it->second.group == NONE) {
        it->second.group = static_cast<std::uint32_t>(groups.size());
        groups.push_back({&k, {it->second.first, w}});
      } else if (auto& ids = groups[it->second.group].second; ids.back() != w) {
        ids.push_back(w);
      }
    }
  for (const auto& [key, ids] : groups)
    for (std::size_t i = 0; i < ids.size(); ++i)
      for (std::size_t j = i + 1; j < ids.size(); ++j)
        evidence[pair_code(ids[i], ids[j])].stored.push_back(Key{key->kind, key->value, document::KEYING});
}

// The fewest shared words with which a title of n distinct words can reach
// the threshold against a title of any size: against m words, s shared words
// give at most dice(s, n, s) since m >= s.
std::size_t fewest_shared(std::size_t n) {
  for (std::size_t s = 1; s < n; ++s)
    if (!(TITLE_LIKENESS_THRESHOLD > dice(s, n, s))) return s;
  return n;
}

// Titles of works under one first author's name that nearly match.
void title_pairs(const std::vector<Live>& live, EvidenceMap& evidence) {
  struct Titled {
    std::uint32_t work;
    std::string normalised;
    std::vector<std::uint32_t> words;
  };
  WordTable table;
  TitleNormaliser normalise_title;
  std::vector<Titled> titled;
  std::deque<std::string> titles;  // the normaliser keeps views into them
  std::unordered_map<std::string, std::string> names;  // as stored -> normalised
  std::unordered_map<std::string, std::vector<std::uint32_t>, TextHash, std::equal_to<>> by_author;
  for (std::uint32_t w = 0; w < live.size(); ++w) {
    const Thing& view = *live[w].view;
    const Value title_value = view.get("title");
    if (!title_value.is_string()) continue;
    const auto name = first_author_name(view);
    if (!name) continue;
    auto known = names.find(*name);
    if (known == names.end()) known = names.emplace(*name, identity::normalise_text(*name)).first;
    const std::string& author = known->second;
    if (author.empty()) continue;
    titles.push_back(*title_value.string());
    std::string normalised = normalise_title(titles.back());
    if (std::count(normalised.begin(), normalised.end(), ' ') < 2) continue;  // fewer than 3 words
    auto words = table.words_of(normalised);
    auto list = by_author.find(author);
    if (list == by_author.end()) list = by_author.emplace(author, std::vector<std::uint32_t>{}).first;
    list->second.push_back(static_cast<std::uint32_t>(titled.size()));
    titled.push_back({w, std::move(normalised), std::move(words)});
  }

  // Renumber the words rarest first, so that each title's first words are its rarest.
  const std::size_t vocabulary = table.has_digit.size();
  std::vector<std::uint32_t> carriers(vocabulary, 0);
  for (const Titled& t : titled)
    for (std::uint32_t word : t.words) ++carriers[word];
  std::vector<std::uint32_t> by_rarity(vocabulary);
  std::iota(by_rarity.begin(), by_rarity.end(), 0u);
  std::sort(by_rarity.begin(), by_rarity.end(), [&](std::uint32_t x, std::uint32_t y) {
    return carriers[x] != carriers[y] ? carriers[x] < carriers[y] : x < y;
  });
  std::vector<std::uint32_t> rank(vocabulary);
  std::vector<char> has_digit(vocabulary);
  for (std::uint32_t r = 0; r < vocabulary; ++r) {
    rank[by_rarity[r]] = r;
    has_digit[r] = table.has_digit[by_rarity[r]];
  }
  for (Titled& t : titled) {
    for (std::uint32_t& word : t.words) word = rank[word];
    std::sort(t.words.begin(), t.words.end());
  }

  // Two titles that reach the threshold share one of the rarest words of each:
  // index those words, and compare a title only with earlier titles found there.
  constexpr std::uint32_t NOBODY = 0xFFFFFFFFu;
  std::vector<std::vector<std::uint32_t>> carried_by(vocabulary);
  std::vector<std::uint32_t> indexed;
  std::vector<std::uint32_t> compared_with(titled.size(), NOBODY);
  for (const auto& [author, members] : by_author) {
    if (members.size() < 2) continue;
    for (std::uint32_t x : members) {
      const Titled& later = titled[x];
      const std::size_t rarest = later.words.size() - fewest_shared(later.words.size()) + 1;
      for (std::size_t k = 0; k < rarest; ++k)
        for (std::uint32_t y : carried_by[later.words[k]]) {
          if (compared_with[y] == x) continue;
          compared_with[y] = x;
          const Titled& earlier = titled[y];
          if (TITLE_LIKENESS_THRESHOLD > likeness(earlier.words, later.words, has_digit)) continue;
          auto& found = evidence[pair_code(earlier.work, later.work)];
          if (found.title_near || std::any_of(found.stored.begin(), found.stored.end(),
                                              [](const Key& k) { return k.kind == "title-near"; }))
            continue;
          const std::string& low = std::min(earlier.normalised, later.normalised);
          const std::string& high = earlier.normalised < later.normalised ? later.normalised : earlier.normalised;
          found.title_near = Key{"title-near", low + "|" + high, document::KEYING};
        }
      for (std::size_t k = 0; k < rarest; ++k) {
        auto& carriers_of_word = carried_by[later.words[k]];
        if (carriers_of_word.empty()) indexed.push_back(later.words[k]);
        carriers_of_word.push_back(x);
      }
    }
    for (std::uint32_t word : indexed) carried_by[word].clear();
    indexed.clear();
  }
}

}  // namespace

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

std::vector<Proposal> propose(const Fold& fold) {
  View views{fold, {}};
  const std::vector<Live> live = live_works(fold, views);
  EvidenceMap evidence;
  key_pairs(live, evidence);
  title_pairs(live, evidence);

  // Live "distinct" judgements by the pair of groups they join; the first in id order counts.
  std::map<std::pair<std::string, std::string>, const Thing*> distinct;
  for (const Thing& pair : fold.pairs) {
    if (!fold::holds_relation(pair, "distinct")) continue;
    if (const auto sides = fold::pair_sides(pair.id))
      distinct.emplace(fold::canonical_pair(fold.resolve(sides->first), fold.resolve(sides->second)), &pair);
  }

  auto held_back = [&](const Live& a, const Live& b) {
    // A pair whose own judgement already says "same" is merged in the logs; when
    // a "distinct" judgement elsewhere in its group undoes the group, proposing
    // it again would merge it again after every sync, for ever.
    if (auto own = entry::pair_id(a.id, b.id)) {
      const Thing* judgement = fold.pairs.find(*own);
      if (judgement && fold::holds_relation(*judgement, "same")) return true;
    }
    auto judged = distinct.find(fold::canonical_pair(a.id, b.id));
    if (judged == distinct.end()) return false;
    const Json keying = judged->second->get("keying").json();
    if (!keying.is_number_integer() || keying != 2) return false;
    std::vector<std::string> considered;
    if (const Json ev = judged->second->get("evidence").json(); ev.is_array())
      for (const Json& e : ev)
        if (e.is_string()) considered.push_back(e.get<std::string>());
    std::vector<Key> shared;
    for (const Key& k : a.keys)
      if (holds(b.keys, k.kind, k.value)) shared.push_back(k);
    const auto kinds = kinds_of(shared);
    return std::all_of(kinds.begin(), kinds.end(), [&](const std::string& kind) {
      return std::find(considered.begin(), considered.end(), kind) != considered.end();
    });
  };

  std::vector<std::pair<PairCode, Evidence*>> in_order;
  in_order.reserve(evidence.size());
  for (auto& [code, found] : evidence) in_order.emplace_back(code, &found);
  std::sort(in_order.begin(), in_order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  std::vector<Proposal> out;
  for (auto& [code, found] : in_order) {
    const Live& a = live[code >> 32];
    const Live& b = live[code & 0xFFFFFFFFu];
    if (held_back(a, b)) continue;
    Proposal p{std::string(a.id), std::string(b.id), std::move(found->stored), false};
    std::sort(p.keys.begin(), p.keys.end(),
              [](const Key& x, const Key& y) { return std::tie(x.kind, x.value) < std::tie(y.kind, y.value); });
    if (found->title_near) p.keys.push_back(std::move(*found->title_near));
    p.strong = std::any_of(p.keys.begin(), p.keys.end(), [](const Key& k) { return !is_title_kind(k.kind); });
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vexo_cite::dedup
