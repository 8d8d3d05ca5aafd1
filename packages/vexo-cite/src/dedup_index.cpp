// The kept proposal index. Titles are compared only with titles under the
// same first author that share one of their rarest words: two titles that
// reach the threshold share a word among the first ones of each in any one
// fixed order of words, and the rarest-first order found when the index
// starts afresh keeps those lists short. Words first seen later go to the end
// of the order, which keeps every list right if a little longer.
#include "vexo_cite/dedup_index.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "dedup_internal.hpp"
#include "vexo_cite/identity.hpp"

namespace vexo_cite::dedup {

namespace {

using document::Key;

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// The works of a fold that take part, each with what its evidence is made of
// as the view holds it.
struct Live {
  const Thing* view;
  std::uint32_t slot;  // the kept record of this id, or NONE
};

struct Record {
  std::string id;
  // The view's texts that everything below is made of.
  std::string keys_text, title_text, author_text;
  std::vector<Key> keys;
  std::string author;                // normalised first author; empty leaves the title pass out
  std::string title;                 // normalised, of three words or more
  std::vector<std::uint32_t> words;  // ranks, rarest first
  std::uint32_t prefix = 0;          // leading words listed under the author
  std::vector<std::uint32_t> partners;
  std::uint64_t seen = 0;
  bool used = false;
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& k) const {
    return std::hash<std::string_view>()(k.first) * 31 + std::hash<std::string_view>()(k.second);
  }
};

using PairCode = std::uint64_t;
PairCode pair_code(std::uint32_t x, std::uint32_t y) {
  return x < y ? (PairCode{x} << 32 | y) : (PairCode{y} << 32 | x);
}

bool same_texts(const Record& r, const Thing& view) {
  return r.keys_text == view.get("keys").text() && r.title_text == view.get("title").text() &&
         r.author_text == view.get("author").text();
}

void take_in(std::vector<std::uint32_t>& list, std::uint32_t slot) {
  if (list.empty() || list.back() != slot) list.push_back(slot);
}
void take_out(std::vector<std::uint32_t>& list, std::uint32_t slot) {
  auto at = std::find(list.begin(), list.end(), slot);
  if (at == list.end()) return;
  *at = list.back();
  list.pop_back();
}

}  // namespace

struct ProposalIndex::State {
  std::vector<Record> records;
  std::vector<std::uint32_t> free;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> slots;
  std::unordered_map<std::pair<std::string, std::string>, std::vector<std::uint32_t>, KeyHash> carriers;
  // Per author, per word, the titles listing it among their first words.
  std::unordered_map<std::string, std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>> titles;
  std::unordered_map<PairCode, Proposal> pairs;
  WordTable table;
  std::vector<std::uint32_t> rank_of;    // by word number
  std::vector<char> digit_by_rank;
  std::unordered_map<std::string, std::string> names;  // first author as stored -> normalised
  std::vector<std::uint32_t> mark;       // per slot: the insert that last met it
  std::uint32_t marking = 0;
  std::uint64_t round = 0;
  std::size_t changed = 0;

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

  // Reads one live work into a fresh record; its words are still word numbers.
  std::uint32_t read(const Thing& view, TitleNormaliser& normalise_title) {
    const std::uint32_t slot = new_slot();
    Record& r = records[slot];
    r = Record{};
    r.used = true;
    r.seen = round;
    r.id = std::string(view.id);
    const Value title = view.get("title");
    const Value author = view.get("author");
    r.keys_text = view.get("keys").text();
    r.title_text = title.text();
    r.author_text = author.text();
    r.keys = stored_keys(&view);
    slots.emplace(r.id, slot);
    if (!title.is_string()) return slot;
    const auto name = first_author_name(view);
    if (!name) return slot;
    auto known = names.find(*name);
    if (known == names.end()) known = names.emplace(*name, identity::normalise_text(*name)).first;
    if (known->second.empty()) return slot;
    std::string normalised = normalise_title(*title.string());
    if (std::count(normalised.begin(), normalised.end(), ' ') < 2) return slot;  // fewer than 3 words
    r.words = table.words_of(normalised);
    r.title = std::move(normalised);
    r.author = known->second;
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

  // The pair's evidence: their shared stored keys, then "title-near" when
  // their titles under one author nearly match and no stored key says so.
  std::optional<Proposal> judge(std::uint32_t x, std::uint32_t y) const {
    const Record& rx = records[x];
    const Record& ry = records[y];
    std::vector<Key> shared;
    for (const Key& k : rx.keys) {
      const auto same = [&](const Key& o) { return o.kind == k.kind && o.value == k.value; };
      if (std::any_of(ry.keys.begin(), ry.keys.end(), same) && std::none_of(shared.begin(), shared.end(), same))
        shared.push_back(Key{k.kind, k.value, document::KEYING});
    }
    std::sort(shared.begin(), shared.end(),
              [](const Key& a, const Key& b) { return std::tie(a.kind, a.value) < std::tie(b.kind, b.value); });
    if (!rx.author.empty() && rx.author == ry.author &&
        std::none_of(shared.begin(), shared.end(), [](const Key& k) { return k.kind == "title-near"; }) &&
        !(TITLE_LIKENESS_THRESHOLD > likeness(rx.words, ry.words, digit_by_rank))) {
      const std::string& low = std::min(rx.title, ry.title);
      const std::string& high = rx.title < ry.title ? ry.title : rx.title;
      shared.push_back(Key{"title-near", low + "|" + high, document::KEYING});
    }
    if (shared.empty()) return std::nullopt;
    const bool x_first = rx.id < ry.id;
    Proposal p{x_first ? rx.id : ry.id, x_first ? ry.id : rx.id, std::move(shared), false};
    p.strong = std::any_of(p.keys.begin(), p.keys.end(), [](const Key& k) { return !is_title_kind(k.kind); });
    return p;
  }

  // Lists the record and pairs it with every listed work it matches.
  void insert(std::uint32_t x) {
    if (++marking == 0) {
      std::fill(mark.begin(), mark.end(), 0);
      marking = 1;
    }
    mark[x] = marking;
    std::vector<std::uint32_t> met;
    auto meet = [&](std::uint32_t y) {
      if (mark[y] == marking) return;
      mark[y] = marking;
      met.push_back(y);
    };
    Record& r = records[x];
    for (const Key& k : r.keys) {
      auto& list = carriers[{k.kind, k.value}];
      for (std::uint32_t y : list) meet(y);
      take_in(list, x);
    }
    if (!r.author.empty()) {
      auto& by_word = titles[r.author];
      for (std::uint32_t k = 0; k < r.prefix; ++k) {
        auto& list = by_word[r.words[k]];
        for (std::uint32_t y : list) meet(y);
        take_in(list, x);
      }
    }
    for (std::uint32_t y : met)
      if (auto p = judge(x, y)) {
        pairs.emplace(pair_code(x, y), std::move(*p));
        records[x].partners.push_back(y);
        records[y].partners.push_back(x);
      }
  }

  void remove(std::uint32_t x) {
    Record& r = records[x];
    for (std::uint32_t y : r.partners) {
      pairs.erase(pair_code(x, y));
      take_out(records[y].partners, x);
    }
    for (const Key& k : r.keys)
      if (auto list = carriers.find({k.kind, k.value}); list != carriers.end()) {
        take_out(list->second, x);
        if (list->second.empty()) carriers.erase(list);
      }
    if (!r.author.empty())
      if (auto by_word = titles.find(r.author); by_word != titles.end()) {
        for (std::uint32_t k = 0; k < r.prefix; ++k)
          if (auto list = by_word->second.find(r.words[k]); list != by_word->second.end()) {
            take_out(list->second, x);
            if (list->second.empty()) by_word->second.erase(list);
          }
        if (by_word->second.empty()) titles.erase(by_word);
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
    if (slot == NONE || !same_texts(s.records[slot], *view)) changed.push_back({view, slot});
  }
  std::vector<std::uint32_t> gone;
  for (std::uint32_t slot = 0; slot < s.records.size(); ++slot)
    if (s.records[slot].used && s.records[slot].seen != s.round) gone.push_back(slot);

  // Past a quarter of the works, starting afresh is cheaper and ranks the words anew.
  TitleNormaliser normalise_title;
  std::vector<std::uint32_t> read;
  if (s.slots.empty() || (changed.size() + gone.size()) * 4 > live.size()) {
    s.reset();
    ++s.round;
    read.reserve(live.size());
    for (const Live& l : live) read.push_back(s.read(*l.view, normalise_title));
    s.rank_by_rarity();
    s.changed = live.size();
  } else {
    for (std::uint32_t slot : gone) s.remove(slot);
    for (const Live& l : changed)
      if (l.slot != NONE) s.remove(l.slot);
    for (const Live& l : changed) read.push_back(s.read(*l.view, normalise_title));
    s.rank_new_words();
    s.changed = changed.size() + gone.size();
  }
  for (std::uint32_t slot : read) s.to_ranks(s.records[slot]);
  for (std::uint32_t slot : read) s.insert(slot);

  const HeldBack held_back(fold);
  std::vector<const Proposal*> in_order;
  in_order.reserve(s.pairs.size());
  for (const auto& [code, p] : s.pairs) {
    const Record& x = s.records[code >> 32];
    const Record& y = s.records[code & 0xFFFFFFFFu];
    const Record& a = x.id == p.a ? x : y;
    const Record& b = x.id == p.a ? y : x;
    if (!held_back(a.id, a.keys, b.id, b.keys)) in_order.push_back(&p);
  }
  std::sort(in_order.begin(), in_order.end(),
            [](const Proposal* x, const Proposal* y) { return std::tie(x->a, x->b) < std::tie(y->a, y->b); });
  std::vector<Proposal> out;
  out.reserve(in_order.size());
  for (const Proposal* p : in_order) out.push_back(*p);
  return out;
}

}  // namespace vexo_cite::dedup
