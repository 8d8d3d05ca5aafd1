// The kept proposal index. Titles are compared only with titles under the
// same first author that share one of their rarest words: two titles that
// reach the threshold share a word among the first ones of each in any one
// fixed order of words, and the rarest-first order found when the index
// starts afresh keeps those lists short. Words first seen later go to the end
// of the order, which keeps every list right if a little longer.
#include "vexo_cite/dedup_index.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <numeric>
#include <thread>
#include <tuple>

#include "dedup_internal.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/split_work.hpp"

namespace vexo_cite::dedup {

namespace {

using document::Key;

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// The works of a fold that take part, each with the record kept under its id.
struct Live {
  const Thing* view;
  std::uint32_t slot;  // NONE when there is none
};

// The view's texts that a record is made of.
std::array<std::string_view, 3> evidence_texts(const Thing& view) {
  return {view.get("keys").text(), view.get("title").text(), view.get("author").text()};
}

// What one live work's evidence is made of, read from its view. Reading is
// most of the cost of starting afresh, and works are read apart.
struct Reading {
  std::string texts;
  std::vector<Key> keys;
  std::string author;  // normalised first author; empty leaves the title pass out
  std::string title;   // normalised, of three words or more
};

Reading read_work(const Thing& view, TitleNormaliser& normalise_title,
                  std::unordered_map<std::string, std::string>& names) {
  Reading r;
  put_texts(r.texts, evidence_texts(view));
  r.keys = stored_keys(&view);
  const Value title = view.get("title");
  if (!title.is_string()) return r;
  const auto name = first_author_name(view);
  if (!name) return r;
  auto known = names.find(*name);
  if (known == names.end()) known = names.emplace(*name, identity::normalise_text(*name)).first;
  if (known->second.empty()) return r;
  std::string normalised = normalise_title(*title.string());
  if (std::count(normalised.begin(), normalised.end(), ' ') < 2) return r;  // fewer than 3 words
  r.title = std::move(normalised);
  r.author = known->second;
  return r;
}

// Readings of many works, on a few threads when there are enough of them.
std::vector<Reading> read_works(const std::vector<Live>& works) {
  std::vector<Reading> out(works.size());
  auto read_range = [&](std::size_t from, std::size_t to) {
    TitleNormaliser normalise_title;
    std::unordered_map<std::string, std::string> names;
    for (std::size_t i = from; i < to; ++i) out[i] = read_work(*works[i].view, normalise_title, names);
  };
  split_work(works.size(), 4000, read_range);
  return out;
}

struct Record {
  std::string id;
  std::string texts;                 // what the rest is made of, as evidence_texts gives it
  std::vector<std::uint32_t> keys;   // numbers in the key table
  std::uint32_t author = NONE;       // number in the author table; NONE leaves the title pass out
  std::string title;
  std::vector<std::uint32_t> words;  // ranks, rarest first
  std::uint32_t prefix = 0;          // leading words listed under the author
  std::vector<std::uint32_t> partners;
  std::uint64_t seen = 0;
  bool used = false;
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
    return std::hash<std::string_view>()(k.first) * 31 + std::hash<std::string_view>()(k.second);
  }
};

using PairCode = std::uint64_t;
PairCode pair_code(std::uint32_t x, std::uint32_t y) {
  return x < y ? (PairCode{x} << 32 | y) : (PairCode{y} << 32 | x);
}

// Singly linked lists of slots in one pool: most lists hold one or two works,
// and a vector for each would be most of the index's allocations.
class Lists {
 public:
  void push(std::uint32_t& head, std::uint32_t slot) {
    if (head != NONE && nodes_[head].slot == slot) return;
    std::uint32_t node;
    if (free_ != NONE) {
      node = free_;
      free_ = nodes_[node].next;
    } else {
      node = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    nodes_[node] = {slot, head};
    head = node;
  }
  void remove(std::uint32_t& head, std::uint32_t slot) {
    for (std::uint32_t* at = &head; *at != NONE; at = &nodes_[*at].next)
      if (nodes_[*at].slot == slot) {
        const std::uint32_t node = *at;
        *at = nodes_[node].next;
        nodes_[node].next = free_;
        free_ = node;
        return;
      }
  }
  template <class Visit>
  void each(std::uint32_t head, Visit&& visit) const {
    for (; head != NONE; head = nodes_[head].next) visit(nodes_[head].slot);
  }

 private:
  struct Node {
    std::uint32_t slot = NONE;
    std::uint32_t next = NONE;
  };
  std::vector<Node> nodes_;
  std::uint32_t free_ = NONE;
};

}  // namespace

struct ProposalIndex::State {
  std::vector<Record> records;
  std::vector<std::uint32_t> free;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> slots;
  // Every key met, numbered, with the works carrying it.
  std::deque<Key> keys;
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::uint32_t, KeyHash> key_numbers;
  std::vector<std::uint32_t> carriers;  // list heads by key number
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> authors;
  // By author and word: the titles listing the word among their first words.
  std::unordered_map<std::uint64_t, std::uint32_t> titles;
  Lists lists;
  struct Pair {
    Proposal proposal;
    bool by_title = false;  // its last key is the title pass's
  };
  std::unordered_map<PairCode, Pair> pairs;
  WordTable table;
  std::vector<std::uint32_t> rank_of;  // by word number
  std::vector<char> digit_by_rank;
  std::vector<std::uint32_t> mark;  // per slot: the insert that last met it
  std::uint32_t marking = 0;
  std::uint64_t round = 0;
  std::size_t changed = 0;
  std::size_t compared = 0;

  void reset() {
    const std::uint64_t kept_round = round;
    *this = State{};
    round = kept_round;
  }

  std::uint32_t new_slot() {
    if (!free.empty()) {
      const std::uint32_t slot = free.back();
      free.pop_back();
      return slot;
    }
    records.emplace_back();
    mark.push_back(0);
    return static_cast<std::uint32_t>(records.size() - 1);
  }

  std::uint32_t key_number(const Key& k) {
    if (auto known = key_numbers.find({k.kind, k.value}); known != key_numbers.end()) return known->second;
    const auto number = static_cast<std::uint32_t>(keys.size());
    const Key& kept = keys.emplace_back(Key{k.kind, k.value, document::KEYING});
    key_numbers.emplace(std::pair<std::string_view, std::string_view>(kept.kind, kept.value), number);
    carriers.push_back(NONE);
    return number;
  }

  // Takes one reading in as a record; its words are still word numbers.
  std::uint32_t take(std::string_view id, Reading&& reading) {
    const std::uint32_t slot = new_slot();
    Record& r = records[slot];
    r = Record{};
    r.used = true;
    r.seen = round;
    r.id = std::string(id);
    r.texts = std::move(reading.texts);
    r.keys.reserve(reading.keys.size());
    for (const Key& k : reading.keys) r.keys.push_back(key_number(k));
    slots.emplace(r.id, slot);
    if (!reading.author.empty()) {
      r.author = authors.try_emplace(std::move(reading.author), static_cast<std::uint32_t>(authors.size()))
                     .first->second;
      r.words = table.words_of(reading.title);
      r.title = std::move(reading.title);
    }
    return slot;
  }

  // Renumbers every record's words rarest first.
  void rank_by_rarity() {
    const std::size_t vocabulary = table.has_digit.size();
    std::vector<std::uint32_t> count(vocabulary, 0);
    for (const Record& r : records)
      for (std::uint32_t word : r.words) ++count[word];
    std::vector<std::uint32_t> by_rarity(vocabulary);
    std::iota(by_rarity.begin(), by_rarity.end(), 0u);
    std::sort(by_rarity.begin(), by_rarity.end(), [&](std::uint32_t x, std::uint32_t y) {
      return count[x] != count[y] ? count[x] < count[y] : x < y;
    });
    rank_of.assign(vocabulary, 0);
    digit_by_rank.assign(vocabulary, 0);
    for (std::uint32_t r = 0; r < vocabulary; ++r) {
      rank_of[by_rarity[r]] = r;
      digit_by_rank[r] = table.has_digit[by_rarity[r]];
    }
  }

  // Words first seen since the last ranking go after every ranked word.
  void rank_new_words() {
    for (std::size_t number = rank_of.size(); number < table.has_digit.size(); ++number) {
      rank_of.push_back(static_cast<std::uint32_t>(digit_by_rank.size()));
      digit_by_rank.push_back(table.has_digit[number]);
    }
  }

  void to_ranks(Record& r) {
    for (std::uint32_t& word : r.words) word = rank_of[word];
    std::sort(r.words.begin(), r.words.end());
    r.prefix = r.words.empty() ? 0 : static_cast<std::uint32_t>(r.words.size() - fewest_shared(r.words.size()) + 1);
  }

  static std::uint64_t title_list(std::uint32_t author, std::uint32_t word) {
    return std::uint64_t{author} << 32 | word;
  }

  // The pair's evidence: their shared stored keys, then "title-near" when
  // their titles under one author nearly match and no stored key says so.
  std::optional<Pair> judge(std::uint32_t x, std::uint32_t y) const {
    const Record& rx = records[x];
    const Record& ry = records[y];
    std::vector<Key> shared;
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t k : rx.keys)
      if (std::find(ry.keys.begin(), ry.keys.end(), k) != ry.keys.end() &&
          std::find(numbers.begin(), numbers.end(), k) == numbers.end()) {
        numbers.push_back(k);
        shared.push_back(keys[k]);
      }
    std::sort(shared.begin(), shared.end(),
              [](const Key& a, const Key& b) { return std::tie(a.kind, a.value) < std::tie(b.kind, b.value); });
    bool by_title = false;
    if (rx.author != NONE && rx.author == ry.author &&
        std::none_of(shared.begin(), shared.end(), [](const Key& k) { return k.kind == "title-near"; }) &&
        !(TITLE_LIKENESS_THRESHOLD > likeness(rx.words, ry.words, digit_by_rank))) {
      const std::string& low = std::min(rx.title, ry.title);
      const std::string& high = rx.title < ry.title ? ry.title : rx.title;
      shared.push_back(Key{"title-near", low + "|" + high, document::KEYING});
      by_title = true;
    }
    if (shared.empty()) return std::nullopt;
    const bool x_first = rx.id < ry.id;
    Proposal p{x_first ? rx.id : ry.id, x_first ? ry.id : rx.id, std::move(shared), false};
    p.strong = std::any_of(p.keys.begin(), p.keys.end(), [](const Key& k) { return !is_title_kind(k.kind); });
    return Pair{std::move(p), by_title};
  }

  // Lists the record and pairs it with every listed work it matches.
  void insert(std::uint32_t x, std::vector<std::uint32_t>& met) {
    if (++marking == 0) {
      std::fill(mark.begin(), mark.end(), 0);
      marking = 1;
    }
    mark[x] = marking;
    met.clear();
    auto meet = [&](std::uint32_t y) {
      if (mark[y] == marking) return;
      mark[y] = marking;
      met.push_back(y);
    };
    const Record& r = records[x];
    for (std::uint32_t k : r.keys) {
      lists.each(carriers[k], meet);
      lists.push(carriers[k], x);
    }
    if (r.author != NONE)
      for (std::uint32_t k = 0; k < r.prefix; ++k) {
        std::uint32_t& head = titles.try_emplace(title_list(r.author, r.words[k]), NONE).first->second;
        lists.each(head, meet);
        lists.push(head, x);
      }
    for (std::uint32_t y : met)
      if (auto p = judge(x, y)) {
        pairs.emplace(pair_code(x, y), std::move(*p));
        records[x].partners.push_back(y);
        records[y].partners.push_back(x);
      }
  }

  // Lists the records taken in and pairs them.
  void insert_all(const std::vector<std::uint32_t>& taken) {
    std::vector<std::uint32_t> met;
    for (std::uint32_t slot : taken) to_ranks(records[slot]);
    for (std::uint32_t slot : taken) insert(slot, met);
  }

  // Takes out the works that went and the changed works' former records,
  // then takes the changed works in again.
  void apply(const std::vector<std::uint32_t>& gone, const std::vector<Live>& changed_works) {
    for (std::uint32_t slot : gone) remove(slot);
    for (const Live& l : changed_works)
      if (l.slot != NONE) remove(l.slot);
    std::vector<Reading> readings = read_works(changed_works);
    std::vector<std::uint32_t> taken;
    taken.reserve(changed_works.size());
    for (std::size_t i = 0; i < changed_works.size(); ++i)
      taken.push_back(take(changed_works[i].view->id, std::move(readings[i])));
    rank_new_words();
    changed = changed_works.size() + gone.size();
    insert_all(taken);
  }

  // The pairs no judgement holds back, ordered by a, then b.
  std::vector<Proposal> answer(const Fold& fold) const {
    const HeldBack held_back(fold);
    std::vector<const Proposal*> in_order;
    in_order.reserve(pairs.size());
    for (const auto& [code, pair] : pairs) {
      const Proposal& p = pair.proposal;
      const std::span<const Key> stored(p.keys.data(), p.keys.size() - (pair.by_title ? 1 : 0));
      if (!held_back(p.a, p.b, stored)) in_order.push_back(&p);
    }
    std::sort(in_order.begin(), in_order.end(),
              [](const Proposal* x, const Proposal* y) { return std::tie(x->a, x->b) < std::tie(y->a, y->b); });
    std::vector<Proposal> out;
    out.reserve(in_order.size());
    for (const Proposal* p : in_order) out.push_back(*p);
    return out;
  }

  void remove(std::uint32_t x) {
    Record& r = records[x];
    for (std::uint32_t y : r.partners) {
      pairs.erase(pair_code(x, y));
      auto& theirs = records[y].partners;
      theirs.erase(std::find(theirs.begin(), theirs.end(), x));
    }
    for (std::uint32_t k : r.keys) lists.remove(carriers[k], x);
    if (r.author != NONE)
      for (std::uint32_t k = 0; k < r.prefix; ++k)
        if (auto list = titles.find(title_list(r.author, r.words[k])); list != titles.end()) {
          lists.remove(list->second, x);
          if (list->second == NONE) titles.erase(list);
        }
    slots.erase(r.id);
    r = Record{};
    free.push_back(x);
  }
};

ProposalIndex::ProposalIndex() : state_(std::make_unique<State>()) {}
ProposalIndex::~ProposalIndex() = default;
ProposalIndex::ProposalIndex(ProposalIndex&&) noexcept = default;
ProposalIndex& ProposalIndex::operator=(ProposalIndex&&) noexcept = default;

std::size_t ProposalIndex::last_changed() const { return state_->changed; }
std::size_t ProposalIndex::last_compared() const { return state_->compared; }

std::vector<Proposal> ProposalIndex::update(const Fold& fold) {
  State& s = *state_;
  ++s.round;
  View views{fold, {}};

  // Every live representative; those whose texts are as kept need nothing more.
  std::vector<Live> live;
  std::vector<Live> changed;
  for (const Thing& thing : fold.works) {
    const Thing* view = &thing;
    if (auto rep = fold.merges.representative.find(thing.id); rep != fold.merges.representative.end()) {
      if (rep->second != thing.id) continue;
      view = views.get(thing.id);
    }
    if (!view || view->deleted) continue;
    std::uint32_t slot = NONE;
    if (auto kept = s.slots.find(thing.id); kept != s.slots.end()) {
      slot = kept->second;
      s.records[slot].seen = s.round;
    }
    live.push_back({view, slot});
    if (slot == NONE) {
      changed.push_back({view, slot});
      continue;
    }
    if (!same_texts(s.records[slot].texts, evidence_texts(*view))) changed.push_back({view, slot});
  }
  std::vector<std::uint32_t> gone;
  for (std::uint32_t slot = 0; slot < s.records.size(); ++slot)
    if (s.records[slot].used && s.records[slot].seen != s.round) gone.push_back(slot);
  const std::size_t compared = live.size();

  // Past a quarter of the works, starting afresh is cheaper and ranks the words anew.
  if (s.slots.empty() || (changed.size() + gone.size()) * 4 > live.size()) {
    s.reset();
    ++s.round;
    std::vector<Reading> readings = read_works(live);
    std::vector<std::uint32_t> taken;
    taken.reserve(live.size());
    s.records.reserve(live.size());
    s.mark.reserve(live.size());
    s.slots.reserve(live.size());
    s.key_numbers.reserve(2 * live.size());
    s.table.numbers.reserve(live.size());
    for (std::size_t i = 0; i < live.size(); ++i) taken.push_back(s.take(live[i].view->id, std::move(readings[i])));
    s.rank_by_rarity();
    s.changed = live.size();
    s.insert_all(taken);
  } else {
    s.apply(gone, changed);
  }
  s.compared = compared;
  return s.answer(fold);
}

std::vector<Proposal> ProposalIndex::update(const Fold& fold, std::span<const std::string> named) {
  State& s = *state_;
  if (s.slots.empty() || named.size() * 4 > s.slots.size()) return update(fold);
  ++s.round;
  View views{fold, {}};
  // A member's change shows in its group's view, kept under the representative.
  std::vector<std::string> ids;
  ids.reserve(2 * named.size());
  for (const std::string& id : named) {
    ids.push_back(id);
    ids.push_back(fold.resolve(id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<Live> changed;
  std::vector<std::uint32_t> gone;
  for (const std::string& id : ids) {
    const auto kept = s.slots.find(id);
    const std::uint32_t slot = kept == s.slots.end() ? NONE : kept->second;
    const Thing* view = nullptr;
    if (const Thing* thing = fold.works.find(id)) {
      view = thing;
      if (auto rep = fold.merges.representative.find(id); rep != fold.merges.representative.end())
        view = rep->second == id ? views.get(id) : nullptr;
      if (view && view->deleted) view = nullptr;
    }
    if (!view) {
      if (slot != NONE) gone.push_back(slot);
      continue;
    }
    if (slot != NONE) s.records[slot].seen = s.round;
    if (slot == NONE || !same_texts(s.records[slot].texts, evidence_texts(*view))) changed.push_back({view, slot});
  }
  s.apply(gone, changed);
  s.compared = ids.size();
  return s.answer(fold);
}

bool ProposalIndex::empty() const { return state_->slots.empty(); }

std::optional<Proposal> ProposalIndex::pair_afresh(const Fold& fold, std::string_view x, std::string_view y) {
  if (x == y) return std::nullopt;
  View views{fold, {}};
  // As update takes part: a live representative, read through its group.
  auto live_view = [&](std::string_view id) -> const Thing* {
    const Thing* view = fold.works.find(id);
    if (!view) return nullptr;
    if (auto rep = fold.merges.representative.find(id); rep != fold.merges.representative.end()) {
      if (rep->second != id) return nullptr;
      view = views.get(id);
    }
    return view && !view->deleted ? view : nullptr;
  };
  const Thing* first = live_view(x);
  const Thing* second = live_view(y);
  if (!first || !second) return std::nullopt;
  std::vector<Reading> readings = read_works({{first, NONE}, {second, NONE}});
  State s;
  const std::uint32_t a = s.take(first->id, std::move(readings[0]));
  const std::uint32_t b = s.take(second->id, std::move(readings[1]));
  s.rank_by_rarity();
  for (Record& r : s.records) s.to_ranks(r);
  auto pair = s.judge(a, b);
  if (!pair) return std::nullopt;
  const Proposal& p = pair->proposal;
  const std::span<const Key> stored(p.keys.data(), p.keys.size() - (pair->by_title ? 1 : 0));
  if (HeldBack(fold)(p.a, p.b, stored)) return std::nullopt;
  return std::move(pair->proposal);
}

// Only pairs sharing a stored key beyond the title-based kinds can be strong,
// so only their works are read whole; the rest are read for their keys.
std::vector<Proposal> ProposalIndex::strong_afresh(const Fold& fold) {
  View views{fold, {}};
  std::vector<const Thing*> live;
  for (const Thing& thing : fold.works) {
    const Thing* view = &thing;
    if (auto rep = fold.merges.representative.find(thing.id); rep != fold.merges.representative.end()) {
      if (rep->second != thing.id) continue;
      view = views.get(thing.id);
    }
    if (view && !view->deleted) live.push_back(view);
  }
  std::vector<std::vector<Key>> keys(live.size());
  for (std::size_t i = 0; i < live.size(); ++i) keys[i] = stored_keys(live[i]);

  std::unordered_map<std::pair<std::string_view, std::string_view>, std::vector<std::uint32_t>, KeyHash> carriers;
  for (std::uint32_t w = 0; w < live.size(); ++w)
    for (const Key& k : keys[w])
      if (!is_title_kind(k.kind)) {
        auto& list = carriers[{k.kind, k.value}];
        if (list.empty() || list.back() != w) list.push_back(w);
      }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
  for (const auto& [key, works] : carriers)
    for (std::size_t i = 0; i < works.size(); ++i)
      for (std::size_t j = i + 1; j < works.size(); ++j) candidates.emplace_back(works[i], works[j]);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  State s;
  std::unordered_map<std::uint32_t, std::uint32_t> slot_of;  // by place in live
  std::vector<Live> wanted;
  for (const auto& [x, y] : candidates)
    for (std::uint32_t w : {x, y})
      if (slot_of.emplace(w, NONE).second) wanted.push_back({live[w], w});
  std::vector<Reading> readings = read_works(wanted);
  for (std::size_t i = 0; i < wanted.size(); ++i)
    slot_of[wanted[i].slot] = s.take(wanted[i].view->id, std::move(readings[i]));
  s.rank_by_rarity();
  for (Record& r : s.records) s.to_ranks(r);

  const HeldBack held_back(fold);
  std::vector<Proposal> out;
  for (const auto& [x, y] : candidates) {
    auto pair = s.judge(slot_of[x], slot_of[y]);
    if (!pair || !pair->proposal.strong) continue;
    const Proposal& p = pair->proposal;
    const std::span<const Key> stored(p.keys.data(), p.keys.size() - (pair->by_title ? 1 : 0));
    if (!held_back(p.a, p.b, stored)) out.push_back(std::move(pair->proposal));
  }
  std::sort(out.begin(), out.end(), [](const Proposal& x, const Proposal& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); });
  return out;
}

}  // namespace vexo_cite::dedup
