/*
 * Reads a finished fold and, in fold::fold, makes one from entries in memory. Ids and values are
 * views into text buffers, and a value stays JSON text until a caller asks for its string or Json.
 * fold::fold first copies the texts into one buffer, hands that to the builder, and only then adds
 * entries that point into it. Merges::build works on the folded pairs and works, joining ids into
 * groups before it looks for groups to break up.
 */
#include "vexo_cite/fold.hpp"

#include <algorithm>
#include <stdexcept>

#include "fold_builder.hpp"
#include "json_text.hpp"
#include "large_pages.hpp"
#include "log_stamps.hpp"

namespace vexo_cite {

namespace {

// A union of ids whose root is always the group's byte-wise smallest id.
class Groups {
 public:
  // Hangs the larger root under the smaller. After join("b", "c") and join("a", "c") the links run
  // c to b to a, so all three have the root "a". Links lead only to smaller ids, so find cannot go
  // round in a circle.
  void join(std::string_view a, std::string_view b) {
    const std::string root_a = find(add(a));
    const std::string root_b = find(add(b));
    if (root_a == root_b) return;
    if (root_a < root_b) parent_.find(root_b)->second = root_a;
    else parent_.find(root_a)->second = root_b;
  }
  bool contains(std::string_view id) const { return parent_.contains(id); }
  // An id that was never joined is its own root. The result is a copy, so it stays valid when
  // parents change later.
  std::string find(std::string_view id) const {
    std::string at(id);
    while (true) {
      auto it = parent_.find(at);
      if (it == parent_.end() || it->second == at) return at;
      at = it->second;
    }
  }
  const std::map<std::string, std::string, std::less<>>& ids() const { return parent_; }

 private:
  std::string_view add(std::string_view id) {
    auto it = parent_.find(id);
    if (it == parent_.end()) it = parent_.emplace(std::string(id), std::string(id)).first;
    return it->first;
  }
  std::map<std::string, std::string, std::less<>> parent_;
};

}  // namespace

// Without a backslash the text between the quotes is the string itself, so the usual comparison
// needs no allocation.
bool Value::is_text(std::string_view expected) const {
  if (!is_string()) return false;
  const std::string_view body = text_.substr(1, text_.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == expected;
  return json_text::unescape(body) == expected;
}

std::optional<std::string> Value::string() const {
  if (!is_string()) return std::nullopt;
  const std::string_view body = text_.substr(1, text_.size() - 2);
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  return json_text::unescape(body);
}

// A value without text, as Thing::get gives for a missing field, becomes JSON null.
Json Value::json() const {
  if (text_.empty()) return Json();
  return json_text::to_json(text_);
}

const Field* Thing::field(std::string_view name) const {
  for (const Field& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

Value Thing::get(std::string_view name) const {
  const Field* f = field(name);
  return f ? f->value : Value();
}

Fields Thing::json_fields() const {
  Fields out;
  for (const Field& f : fields) out.emplace_hint(out.end(), std::string(f.name), f.value.json());
  return out;
}

// Open addressing with linear probing. A slot holds the index into things_ plus one, so 3 means
// things_[2] and 0 means empty. The mask needs a table size that is a power of two, and a search
// for an absent id ends only at an empty slot, so the table must never be full.
const Thing* Things::find(std::string_view id) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = fold_build::hash_text(id) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) return nullptr;
    if (things_[slot - 1].id == id) return &things_[slot - 1];
  }
}

const Thing& Things::at(std::string_view id) const {
  const Thing* thing = find(id);
  if (!thing) throw std::out_of_range("no thing " + std::string(id));
  return *thing;
}

const Json* MergedWork::get(std::string_view field) const {
  auto it = fields.find(field);
  return it == fields.end() ? nullptr : &it->second;
}

// With an empty combined list the view keeps the fields of the thing it was made from.
WorkView::WorkView(Thing thing, std::vector<Field> combined) : Thing(thing), combined_(std::move(combined)) {
  if (!combined_.empty()) fields = combined_;
}

Fold::~Fold() = default;

template <class T>
T* fold_memory::Large<T>::allocate(std::size_t count) {
  return large_pages::Allocator<T>().allocate(count);
}

template <class T>
void fold_memory::Large<T>::deallocate(T* memory, std::size_t count) noexcept {
  large_pages::Allocator<T>().deallocate(memory, count);
}

// The member bodies above are visible only here, so another element type needs its own
// instantiation line to link.
template struct fold_memory::Large<std::uint64_t>;

// Groups come from "same" pairs and from redirects. A "distinct" pair inside a group dissolves the
// whole group: with a same as b, b same as c, and a distinct from c, all three stand alone again.
Merges Merges::build(const Fold& fold) {
  Groups groups;
  for (const Thing& pair : fold.pairs)
    if (fold::holds_relation(pair, "same"))
      if (auto sides = fold::pair_sides(pair.id)) groups.join(sides->first, sides->second);
  for (const Thing& work : fold.works)
    if (Value target = work.get("redirect_to"); target.is_string()) {
      const std::string to = *target.string();
      // A redirect to a purged work is ignored, so it does not draw that id back into a group.
      if (!fold.purged.contains(to)) groups.join(work.id, to);
    }

  // Looked at only after the last join, since a later join could change a root or bring two
  // distinct sides together.
  IdSet dissolved_roots;
  for (const Thing& pair : fold.pairs) {
    if (!fold::holds_relation(pair, "distinct")) continue;
    auto sides = fold::pair_sides(pair.id);
    if (!sides || !groups.contains(sides->first) || !groups.contains(sides->second)) continue;
    std::string root = groups.find(sides->first);
    if (root == groups.find(sides->second)) dissolved_roots.insert(std::move(root));
  }

  Merges merges;
  // The ids come in byte order, so a group's members are sorted and its root, the smallest, stands
  // first.
  for (const auto& [id, parent] : groups.ids()) {
    std::string root = groups.find(id);
    if (dissolved_roots.contains(root)) {
      merges.representative.emplace(id, id);
      merges.members[id] = {id};
      merges.dissolved.insert(id);
    } else {
      merges.members[root].push_back(id);
      merges.representative.emplace(id, std::move(root));
    }
  }
  return merges;
}

// Takes the device's latest mark that is not after the stamp: with marks at 10 and 20, a stamp at
// 15 gets the one at 10. Of marks with equal stamps the later in the list wins. A stamp before the
// first mark has no author.
std::optional<std::string> Fold::author_of(const Hlc& stamp) const {
  auto marks = authors.find(stamp.device);
  if (marks == authors.end()) return std::nullopt;
  const AuthorMark* chosen = nullptr;
  for (const AuthorMark& mark : marks->second)
    if (mark.stamp <= stamp && (!chosen || !(mark.stamp < chosen->stamp))) chosen = &mark;
  return chosen ? chosen->name : std::nullopt;
}

// The low 48 bits of `rest` identify the device. With a device table they are an index into it;
// without one they are the id itself, twelve hex digits with leading zeros, so 0xab gives
// "0000000000ab".
Hlc Fold::hlc(const Stamp& stamp) const {
  const std::uint64_t key = stamp.rest & ((std::uint64_t{1} << 48) - 1);
  std::string device;
  if (!devices_.empty()) {
    device = key < devices_.size() ? devices_[key] : std::string();
  } else {
    static constexpr char HEX[] = "0123456789abcdef";
    device.resize(12);
    for (int i = 11; i >= 0; --i) device[static_cast<std::size_t>(11 - i)] = HEX[(key >> (4 * i)) & 15];
  }
  return Hlc{stamp.millis, stamp.counter(), std::move(device)};
}

Clock Fold::clock(std::string device, std::uint64_t now) const {
  return log_stamps::observed(seen_, std::move(device), now);
}

namespace fold {

Fold fold(std::span<const Entry> entries) {
  fold_build::Builder builder;
  // Device ids that are not of the regular form cannot be packed into 48 bits, so one such id
  // makes the whole fold use ranks. The list is sorted and free of repeats, so ranks order devices
  // as their texts do.
  if (!std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return hlc::is_device_id(e.hlc.device); })) {
    std::vector<std::string> devices;
    for (const Entry& e : entries) devices.push_back(e.hlc.device);
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    builder.use_device_ranks(std::move(devices));
  }
  // The fold owns its texts: every id and value is copied into one buffer.
  std::string texts;
  // Offsets and not views, because the buffer may move while it grows.
  std::vector<std::pair<std::size_t, std::size_t>> at;  // offsets of the id and the value
  at.reserve(entries.size());
  for (const Entry& e : entries) {
    const std::size_t id = texts.size();
    texts += e.id;
    const std::size_t value = texts.size();
    // Invalid UTF-8 is replaced by the substitute character, where the default handler would
    // throw.
    texts += e.value.dump(-1, ' ', false, Json::error_handler_t::replace);
    at.emplace_back(id, value);
  }
  const std::string_view kept = builder.keep(std::move(texts));
  builder.expect(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // A value ends where the next entry's id begins. For ids w1 and w2 with values 5 and true the
    // buffer is "w15w2true", and the first value is the one byte at offset 2.
    const std::size_t value_end = i + 1 < entries.size() ? at[i + 1].first : kept.size();
    builder.seen(e.hlc.millis, e.hlc.counter);
    builder.add({e.hlc.millis, e.hlc.counter, e.hlc.device, e.entity.kind,
                 kept.substr(at[i].first, at[i].second - at[i].first), e.field,
                 kept.substr(at[i].second, value_end - at[i].second), e.schema});
  }
  return builder.finish();
}

// Splits at the first colon, so "a:b:c" gives "a" and "b:c".
std::optional<std::pair<std::string_view, std::string_view>> pair_sides(std::string_view pair_id) {
  const auto colon = pair_id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{pair_id.substr(0, colon), pair_id.substr(colon + 1)};
}

bool holds_relation(const Thing& pair, std::string_view relation) {
  return !pair.deleted && pair.get("relation").is_text(relation);
}

// Puts the byte-wise smaller id first, so (b, a) and (a, b) give the same pair.
std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b) {
  if (b < a) return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

}  // namespace fold

}  // namespace vexo_cite
