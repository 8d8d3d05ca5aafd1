#include "fold_builder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "json_text.hpp"

namespace vexo_cite::fold_build {

namespace {

constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// The kinds that become things, in the order of Kind.
constexpr std::array<Kind, 6> THING_KINDS = {Kind::work, Kind::collection, Kind::note, Kind::attachment,
                                             Kind::membership, Kind::pair};

// Names interned before any entry, so that the rules that read them compare numbers.
enum KnownName : std::uint32_t { PURGED, DELETED };

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::string string_of(Value value) { return value.string().value_or(std::string()); }

// Open addressing over `slots` (a power of two in size, index + 1 in each).
template <class Same>
std::uint32_t* slot_for(std::vector<std::uint32_t>& slots, std::size_t hash, Same&& same) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask)
    if (slots[at] == 0 || same(slots[at] - 1)) return &slots[at];
}

template <class HashOf>
void grow(std::vector<std::uint32_t>& slots, std::size_t count, HashOf&& hash_of) {
  if (count * 2 < slots.size()) return;
  std::vector<std::uint32_t> bigger(std::max<std::size_t>(64, slots.size() * 2), 0);
  const std::size_t mask = bigger.size() - 1;
  for (std::uint32_t slot : slots) {
    if (slot == 0) continue;
    std::size_t at = hash_of(slot - 1) & mask;
    while (bigger[at] != 0) at = (at + 1) & mask;
    bigger[at] = slot;
  }
  slots = std::move(bigger);
}

// Equality of short texts (ids, field names, device ids) without a call out.
bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    std::uint64_t diff = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t u, v;
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      diff |= u ^ v;
    }
    if (i < n) {
      std::uint64_t u, v;
      std::memcpy(&u, x + n - 8, 8);
      std::memcpy(&v, y + n - 8, 8);
      diff |= u ^ v;
    }
    return diff == 0;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// Eight bytes of a text from `from` as a number that orders as the bytes do.
std::uint64_t order_word(std::string_view text, std::size_t from) {
  std::uint64_t key = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    key = key << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return key;
}

// A thing's place in byte order of ids: the ids' first sixteen bytes, which
// almost always settle it (ids made in one second share their first eight),
// the whole ids only on a tie.
struct OrderKey {
  std::uint64_t high, low;
  std::uint32_t index;
};

OrderKey order_key(std::string_view id, std::uint32_t index) { return {order_word(id, 0), order_word(id, 8), index}; }

template <class IdOf>
void sort_keys(std::span<OrderKey> keys, IdOf&& id_of) {
  const auto before = [&](const OrderKey& a, const OrderKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return id_of(a.index) < id_of(b.index);
  };
  if (!std::is_sorted(keys.begin(), keys.end(), before)) std::sort(keys.begin(), keys.end(), before);
}

// The working arrays of one finish() in a single mapping, laid out once
// from the counts: none of them regrows, and a big log takes a few large
// pages for them all instead of a fault per small page of each.
class Scratch {
 public:
  // Room for arrays of these sizes in bytes.
  explicit Scratch(std::initializer_list<std::size_t> sizes) {
    for (std::size_t size : sizes) size_ += padded(size);
    base_ = large_pages::Allocator<std::byte>().allocate(size_);
  }
  ~Scratch() { large_pages::Allocator<std::byte>().deallocate(base_, size_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The next array, each element default-initialized (left as it is).
  template <class T>
  std::span<T> take(std::size_t count) {
    // The heap aligns smaller rooms only so far; each array starts a multiple of ALIGN past the first.
    static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= alignof(std::max_align_t));
    if (used_ + padded(count * sizeof(T)) > size_) throw std::logic_error("scratch taken past its layout");
    T* at = reinterpret_cast<T*>(base_ + used_);
    std::uninitialized_default_construct_n(at, count);
    used_ += padded(count * sizeof(T));
    return {at, count};
  }

 private:
  static constexpr std::size_t ALIGN = 64;
  static std::size_t padded(std::size_t size) { return (size + ALIGN - 1) & ~(ALIGN - 1); }
  std::size_t size_ = ALIGN;  // never empty
  std::size_t used_ = 0;
  std::byte* base_ = nullptr;
};

}  // namespace

std::size_t hash_text(std::string_view text) {
  // Ids and field names are short: eight bytes at a time, multiplied and folded.
  constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = text.size() * K;
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * K;
    h ^= h >> 29;
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    h = (h ^ word) * K;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

namespace {

std::size_t slot_count(std::size_t things) { return std::max<std::size_t>(16, std::bit_ceil(things * 2)); }

// `slots` (slot_count of the things, all 0) made the hash table of `sorted`.
void fill_slots(std::span<const Thing> sorted, std::span<std::uint32_t> slots) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::size_t at = hash_text(sorted[i].id) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace

void index_things(Things& things, std::vector<Thing> sorted) {
  things.owned_slots_.assign(slot_count(sorted.size()), 0);
  fill_slots(sorted, things.owned_slots_);
  things.owned_ = std::move(sorted);
  things.things_ = things.owned_;
  things.slots_ = things.owned_slots_;
}

Things& things_of(Fold& fold, Kind kind) {
  switch (kind) {
    case Kind::work: return fold.works;
    case Kind::collection: return fold.collections;
    case Kind::note: return fold.notes;
    case Kind::attachment: return fold.attachments;
    case Kind::membership: return fold.memberships;
    default: return fold.pairs;
  }
}

Builder::Builder() {
  name_of("purged");
  name_of("deleted");
}

void Builder::use_device_ranks(std::vector<std::string> sorted_devices) { fold_.devices_ = std::move(sorted_devices); }

std::string_view Builder::keep(std::string bytes) {
  fold_.storage_.push_back(std::make_unique<std::string>(std::move(bytes)));
  return *fold_.storage_.back();
}

std::string_view Builder::copy(std::string_view text) { return keep(std::string(text)); }

template <class T>
T* Builder::room(std::size_t count) {
  count = std::max<std::size_t>(count, 1);
  T* memory = large_pages::Allocator<T>().allocate(count);
  fold_.rooms_.emplace_back(memory, [count](void* held) {
    large_pages::Allocator<T>().deallocate(static_cast<T*>(held), count);
  });
  return memory;
}

std::string_view Builder::keep_text(TextRooms& rooms, std::string_view text) {
  if (rooms.left < text.size()) {
    // Only the pages written to are ever backed, so a room may be big.
    const std::size_t size = std::max(rooms.next, text.size());
    rooms.next = std::min(rooms.next * 2, std::size_t{64} << 20);
    rooms.at = room<char>(size);
    rooms.left = size;
  }
  char* at = rooms.at;
  std::memcpy(at, text.data(), text.size());
  rooms.at += text.size();
  rooms.left -= text.size();
  return std::string_view(at, text.size());
}

std::string_view Builder::keep_value(std::string_view text) { return keep_text(values_, text); }

void Builder::expect(std::size_t entries) {
  // The first rooms sized to the log: a small one takes no large page.
  if (things_.empty() && writes_.empty()) {
    const auto fit = [](std::size_t bytes) { return std::clamp<std::size_t>(std::bit_ceil(bytes), 16 << 10, 64 << 20); };
    ids_.next = fit(entries * 8);
    if (copy_values_) values_.next = fit(entries * 64);
  }
  // Each entry names at most one thing, so `entries` things never regrow
  // (only the pages used are backed); a log holds some four entries or more
  // a thing, and the table of slots starts at twice that many things.
  if (things_.size() + entries > things_.capacity())
    things_.reserve(std::max(things_.size() + entries, things_.capacity() * 2));
  if (thing_slots_.empty() && entries >= 128) thing_slots_.assign(std::bit_ceil(entries / 4), 0);
  // Called once per file by some readers: grow as a vector grows, not by each file.
  const std::size_t wanted = writes_.size() + entries;
  if (wanted > writes_.capacity()) writes_.reserve(std::max(wanted, writes_.capacity() * 2));
  if (fold_.seen_.size() + entries > fold_.seen_.capacity())
    fold_.seen_.reserve(std::max(fold_.seen_.size() + entries, fold_.seen_.capacity() * 2));
}

void Builder::seen(std::uint64_t millis, std::uint16_t counter) {
  // No stamp of a log goes past 9999, well inside 48 bits.
  fold_.seen_.push_back(std::min<std::uint64_t>(millis, (std::uint64_t{1} << 48) - 1) << 16 | counter);
}

std::uint64_t Builder::device_key(std::string_view device) {
  if (!fold_.devices_.empty()) {
    auto at = std::lower_bound(fold_.devices_.begin(), fold_.devices_.end(), device);
    return static_cast<std::uint64_t>(at - fold_.devices_.begin());
  }
  // Twelve lower-case hex digits: as a number they order as their bytes do.
  if (!last_device_.empty() && same_text(last_device_, device)) return last_device_key_;
  std::uint64_t key = 0;
  for (char c : device) key = key << 4 | static_cast<std::uint64_t>(hex_value(c));
  last_device_ = device;
  last_device_key_ = key;
  return key;
}

bool Builder::Candidate::same_id(std::string_view other) const {
  if (other.size() != id.size()) return false;
  return other.size() <= HEAD ? same_text(std::string_view(head, other.size()), other) : same_text(id, other);
}

std::size_t Builder::thing_hash(Kind kind, std::string_view id) const {
  return hash_text(id) + static_cast<std::size_t>(kind);
}

std::uint32_t Builder::thing_for(Kind kind, std::string_view id, std::size_t hash) {
  // Its line was just read; the id text behind it may not have been.
  if (kind == last_kind_ && !things_.empty() && things_[last_thing_].same_id(id)) return last_thing_;
  if (things_.size() * 2 >= thing_slots_.size()) {
    decltype(thing_slots_) bigger(std::max<std::size_t>(64, thing_slots_.size() * 2), 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::uint64_t slot : thing_slots_) {
      if (slot == 0) continue;
      std::size_t at = things_[(slot & 0xFFFFFFFFu) - 1].hash & mask;
      while (bigger[at] != 0) at = (at + 1) & mask;
      bigger[at] = slot;
    }
    thing_slots_ = std::move(bigger);
  }
  // A slot holds the high half of its thing's hash beside its index + 1, so
  // that a probe reads a thing (a cache miss, most often) only when that half matches.
  const std::uint64_t tag = static_cast<std::uint64_t>(hash) >> 32 << 32;
  const std::size_t mask = thing_slots_.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint64_t slot = thing_slots_[at];
    if (slot == 0) break;
    if ((slot & ~std::uint64_t{0xFFFFFFFFu}) != tag) continue;
    const Candidate& thing = things_[(slot & 0xFFFFFFFFu) - 1];
    if (thing.hash == hash && thing.kind == kind && thing.same_id(id)) break;
  }
  if (thing_slots_[at] == 0) {
    ++kind_counts_[static_cast<std::size_t>(kind)];
    Candidate& added = things_.emplace_back();
    added.hash = hash;
    added.id = keep_id(id);
    added.kind = kind;
    std::memcpy(added.head, id.data(), std::min(id.size(), Candidate::HEAD));
    thing_slots_[at] = tag | things_.size();
  }
  last_thing_ = static_cast<std::uint32_t>((thing_slots_[at] & 0xFFFFFFFFu) - 1);
  last_kind_ = kind;
  return last_thing_;
}

std::string_view Builder::keep_id(std::string_view id) { return keep_text(ids_, id); }

std::uint32_t Builder::name_of(std::string_view field) {
  grow(name_slots_, names_.size(), [&](std::uint32_t i) { return hash_text(names_[i]); });
  std::uint32_t* slot = slot_for(name_slots_, hash_text(field), [&](std::uint32_t i) { return same_text(names_[i], field); });
  if (*slot == 0) {
    // A field name is kept once, whatever the life of the line it came from.
    names_.push_back(copy(field));
    *slot = static_cast<std::uint32_t>(names_.size());
  }
  return *slot - 1;
}

void Builder::add(const Line& line) {
  if (line.schema >= 2 || line.kind == Kind::other) {
    ++fold_.skipped;
    return;
  }
  const Stamp stamp{line.millis, std::uint64_t{line.counter} << 48 | device_key(line.device)};
  if (line.kind == Kind::log) {
    if (line.field != "author") return;
    std::optional<std::string> name;
    if (Value value(line.value); value.is_string()) name = value.string();
    authors_.push_back({stamp, std::string(line.id), std::move(name)});
    return;
  }
  const std::uint32_t name = name_of(line.field);
  if (name == PURGED && line.kind == Kind::work && line.value == "true") fold_.purged.emplace(line.id);
  const auto write = static_cast<std::uint32_t>(writes_.size());
  writes_.push_back({NONE, name, stamp, copy_values_ ? keep_value(line.value) : line.value});
  wait_for_thing(write, line.kind, line.id);
}

void Builder::wait_for_thing(std::uint32_t write, Kind kind, std::string_view id) {
  if (id.size() > Waiting::ID) {
    // Things are found in the order of their writes, so the waiting go first.
    resolve_waiting();
    writes_[write].thing = thing_for(kind, id, thing_hash(kind, id));
    return;
  }
  if (waiting_count_ == WAITING) resolve_oldest();
  Waiting& added = waiting_[(waiting_first_ + waiting_count_++) % WAITING];
  added.write = write;
  added.kind = kind;
  added.size = static_cast<std::uint8_t>(id.size());
  added.hash = thing_hash(kind, id);
  std::memcpy(added.id, id.data(), id.size());
  if (thing_slots_.empty()) return;
  const std::size_t mask = thing_slots_.size() - 1;
  __builtin_prefetch(&thing_slots_[added.hash & mask]);
  // Halfway along, its slot is near: the thing it names is fetched next.
  if (waiting_count_ > WAITING / 2) {
    const Waiting& half = waiting_[(waiting_first_ + waiting_count_ - 1 - WAITING / 2) % WAITING];
    if (const std::uint64_t slot = thing_slots_[half.hash & mask]; slot != 0)
      __builtin_prefetch(&things_[(slot & 0xFFFFFFFFu) - 1]);
  }
}

void Builder::resolve_oldest() {
  const Waiting& oldest = waiting_[waiting_first_];
  writes_[oldest.write].thing = thing_for(oldest.kind, std::string_view(oldest.id, oldest.size), oldest.hash);
  waiting_first_ = (waiting_first_ + 1) % WAITING;
  --waiting_count_;
}

void Builder::resolve_waiting() {
  while (waiting_count_ > 0) resolve_oldest();
}

Fold Builder::finish() {
  resolve_waiting();
  // Each device's author names in stamp order; equal stamps keep input order.
  std::stable_sort(authors_.begin(), authors_.end(),
                   [](const AuthorRecord& a, const AuthorRecord& b) { return a.stamp < b.stamp; });
  for (auto& a : authors_)
    fold_.authors[std::move(a.log_id)].push_back({fold_.hlc(a.stamp), std::move(a.name)});

  const std::size_t thing_count = things_.size();
  const std::size_t write_count = writes_.size();
  Scratch scratch{(thing_count + 1) * sizeof(std::uint32_t), write_count * sizeof(std::uint32_t),
                  write_count * sizeof(std::uint32_t), thing_count * sizeof(std::pair<std::uint32_t, std::uint32_t>),
                  thing_count * sizeof(OrderKey)};

  // The writes grouped by thing, each group in input order (a counting sort):
  // each thing's count, summed up to the end of its group, then walked back
  // from the last write to leave the start of each group.
  const std::span<std::uint32_t> first = scratch.take<std::uint32_t>(thing_count + 1);
  std::fill(first.begin(), first.end(), 0);
  for (const Write& w : writes_) ++first[w.thing];
  for (std::size_t t = 1; t < thing_count; ++t) first[t] += first[t - 1];
  first[thing_count] = static_cast<std::uint32_t>(write_count);
  const std::span<std::uint32_t> order = scratch.take<std::uint32_t>(write_count);
  for (auto i = static_cast<std::uint32_t>(write_count); i-- > 0;) order[--first[writes_[i].thing]] = i;

  // Each name's place in byte order, so that fields sort on numbers.
  std::vector<std::uint32_t> rank(names_.size());
  {
    std::vector<std::uint32_t> by_name(names_.size());
    for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
    for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;
  }

  // For each field the greatest stamp wins; of equal stamps the later write.
  // At most one field per write; pages past the last field are never touched.
  Field* const fields = room<Field>(write_count);
  std::size_t field_count = 0;
  const std::span<std::uint32_t> ranks = scratch.take<std::uint32_t>(write_count);  // of the names of `fields`, side by side
  std::vector<std::uint32_t> held(names_.size(), NONE);
  const auto ranges = scratch.take<std::pair<std::uint32_t, std::uint32_t>>(thing_count);
  std::vector<bool> deleted(thing_count, false);
  for (std::size_t t = 0; t < thing_count; ++t) {
    const auto begin = static_cast<std::uint32_t>(field_count);
    for (std::uint32_t k = first[t]; k < first[t + 1]; ++k) {
      const Write& w = writes_[order[k]];
      std::uint32_t& at = held[w.name];
      if (at == NONE) {
        at = static_cast<std::uint32_t>(field_count);
        std::construct_at(fields + field_count, Field{names_[w.name], w.stamp, Value(w.value)});
        ranks[field_count++] = rank[w.name];
      } else if (!(w.stamp < fields[at].stamp)) {
        fields[at].stamp = w.stamp;
        fields[at].value = Value(w.value);
      }
    }
    if (held[DELETED] != NONE) deleted[t] = fields[held[DELETED]].value.is_true();
    for (std::uint32_t k = first[t]; k < first[t + 1]; ++k) held[writes_[order[k]].name] = NONE;
    // Fields in byte order of their names: mostly written so already.
    for (std::size_t at = begin + 1; at < field_count; ++at)
      for (std::size_t back = at; back > begin && ranks[back] < ranks[back - 1]; --back) {
        std::swap(fields[back], fields[back - 1]);
        std::swap(ranks[back], ranks[back - 1]);
      }
    ranges[t] = {begin, static_cast<std::uint32_t>(field_count) - begin};
  }
  decltype(writes_)().swap(writes_);

  // Things by kind, the purge cascade applied, each list made once in byte
  // order of the ids. Each kind's keys have the room of all its things.
  const std::span<OrderKey> all_keys = scratch.take<OrderKey>(thing_count);
  std::array<std::span<OrderKey>, 7> by_kind;
  std::array<std::size_t, 7> listed{};
  for (std::size_t k = 0, at = 0; k < by_kind.size(); at += kind_counts_[k++])
    by_kind[k] = all_keys.subspan(at, kind_counts_[k]);
  const IdSet& purged = fold_.purged;
  const auto thing_at = [&](std::uint32_t t) {
    return Thing{things_[t].id, std::span<const Field>(fields + ranges[t].first, ranges[t].second), deleted[t]};
  };
  for (std::uint32_t t = 0; t < thing_count; ++t) {
    const Kind kind = things_[t].kind;
    if (!purged.empty()) {
      const Thing thing = thing_at(t);
      if (kind == Kind::work && purged.contains(thing.id)) continue;
      if (kind == Kind::note || kind == Kind::membership || kind == Kind::attachment) {
        if (Value work = thing.get("work"); work.is_string() && purged.contains(string_of(work))) {
          if (Value blob = thing.get("blob"); kind == Kind::attachment && blob.is_string())
            fold_.purged_blobs.insert(string_of(blob));
          continue;
        }
      }
      if (kind == Kind::pair)
        if (auto sides = fold::pair_sides(thing.id); sides && (purged.contains(sides->first) || purged.contains(sides->second)))
          continue;
    }
    const auto k = static_cast<std::size_t>(kind);
    by_kind[k][listed[k]++] = order_key(things_[t].id, t);
  }
  // Every kind's list and hash table in one room that lives as long as the fold.
  std::size_t thing_total = 0, slot_total = 0;
  for (Kind kind : THING_KINDS) {
    thing_total += listed[static_cast<std::size_t>(kind)];
    slot_total += slot_count(listed[static_cast<std::size_t>(kind)]);
  }
  static_assert(alignof(Thing) >= alignof(std::uint32_t) && std::is_trivially_destructible_v<Thing>);
  std::byte* const lists = room<std::byte>(thing_total * sizeof(Thing) + slot_total * sizeof(std::uint32_t));
  Thing* next_thing = reinterpret_cast<Thing*>(lists);
  auto* next_slot = reinterpret_cast<std::uint32_t*>(next_thing + thing_total);
  std::fill(next_slot, next_slot + slot_total, 0);
  for (Kind kind : THING_KINDS) {
    const auto k = static_cast<std::size_t>(kind);
    const std::span<OrderKey> keys = by_kind[k].first(listed[k]);
    sort_keys(keys, [&](std::uint32_t t) { return things_[t].id; });
    const std::span<Thing> list(next_thing, keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) std::construct_at(&list[i], thing_at(keys[i].index));
    const std::span<std::uint32_t> slots(next_slot, slot_count(keys.size()));
    fill_slots(list, slots);
    Things& things = things_of(fold_, kind);
    things.things_ = list;
    things.slots_ = slots;
    next_thing += list.size();
    next_slot += slots.size();
  }

  fold_.merges = Merges::build(fold_);
  return std::move(fold_);
}

}  // namespace vexo_cite::fold_build
