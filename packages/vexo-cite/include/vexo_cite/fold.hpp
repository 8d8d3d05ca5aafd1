#pragma once
// The fold: the current state of a library, computed from every entry of every
// device's log on every call. Nothing of it is cached between calls.
//
// The fold is the program's hot path (every command, sync and service request
// folds the whole log), so it is flat: a Fold owns the bytes it read, and a
// Thing's fields are views into them. A field's value stays the JSON text the
// log holds until a caller asks for a Json. Fold::work still answers an owned
// merged work with ordinary Json fields, for callers that want one.
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite {

struct Thing;
class Things;

namespace fold_build {
class Builder;
class Appender;
void index_things(Things& things, std::vector<Thing> sorted);
}

// An Hlc in two words, ordered exactly as Hlc: milliseconds, then the counter,
// then the device. The device is a key whose order is the order of the device
// ids; Fold::hlc gives the full stamp back.
struct Stamp {
  std::uint64_t millis = 0;
  std::uint64_t rest = 0;  // counter << 48 | device key

  std::uint16_t counter() const { return static_cast<std::uint16_t>(rest >> 48); }
  friend std::strong_ordering operator<=>(const Stamp&, const Stamp&) = default;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// A field's current value: its JSON text as the log holds it, valid while the
// Fold lives. An empty Value is a field that was never written.
class Value {
 public:
  Value() = default;
  explicit Value(std::string_view json_text) : text_(json_text) {}

  explicit operator bool() const { return !text_.empty(); }
  std::string_view text() const { return text_; }

  bool is_true() const { return text_ == "true"; }
  bool is_null() const { return text_ == "null"; }
  bool is_string() const { return !text_.empty() && text_.front() == '"'; }
  bool is_array() const { return !text_.empty() && text_.front() == '['; }
  bool is_object() const { return !text_.empty() && text_.front() == '{'; }
  // Whether this is the JSON string `expected`.
  bool is_text(std::string_view expected) const;
  // The text of a string value; none for any other value.
  std::optional<std::string> string() const;
  // The value built as a Json (null for an empty Value).
  Json json() const;
  Json operator*() const { return json(); }

 private:
  std::string_view text_;
};

// One field of a thing: its name, the stamp of the write that set it, its value.
struct Field {
  std::string_view name;
  Stamp stamp;
  Value value;
};

// The folded state of one entity: a light view into the Fold that holds it.
struct Thing {
  std::string_view id;
  std::span<const Field> fields;  // in byte order of their names
  bool deleted = false;           // current "deleted" is JSON true

  // The field, or nullptr when it was never written.
  const Field* field(std::string_view name) const;
  // The field's current value; empty when it was never written.
  Value get(std::string_view name) const;
  // Every field built as a Json: the thing as a record.
  Fields json_fields() const;
};

// The things of one kind, in byte order of their ids, found by id through a hash.
class Things {
 public:
  Things() = default;
  Things(Things&&) = default;
  Things& operator=(Things&&) = default;
  // Its views may be into its own vectors: a copy would view the original's.
  Things(const Things&) = delete;
  Things& operator=(const Things&) = delete;

  using const_iterator = const Thing*;
  const_iterator begin() const { return things_.data(); }
  const_iterator end() const { return things_.data() + things_.size(); }
  std::size_t size() const { return things_.size(); }
  bool empty() const { return things_.empty(); }

  const Thing* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // Throws std::out_of_range when there is none, as a map's at() does.
  const Thing& at(std::string_view id) const;

 private:
  friend class fold_build::Builder;
  friend class fold_build::Appender;
  friend void fold_build::index_things(Things& things, std::vector<Thing> sorted);
  // In the Fold's own rooms as the fold made them, or in owned_ once appended to.
  std::span<Thing> things_;
  std::span<std::uint32_t> slots_;  // open addressing: index + 1, 0 for a free slot
  std::vector<Thing> owned_;
  std::vector<std::uint32_t> owned_slots_;
};

using IdSet = std::set<std::string, std::less<>>;

struct Fold;

namespace fold_memory {
// Words for a fold's big arrays: past a couple of megabytes, a mapping of its
// own backed by large pages, since a page fault per 4 KiB costs more than
// filling the array.
// Made only for std::uint64_t (beside the fold).
template <class T>
struct Large {
  using value_type = T;
  Large() = default;
  template <class U>
  explicit(false) Large(const Large<U>& /*other*/) noexcept {}
  T* allocate(std::size_t count);
  void deallocate(T* memory, std::size_t count) noexcept;
  template <class U>
  bool operator==(const Large<U>& /*other*/) const noexcept {
    return true;
  }
};
}  // namespace fold_memory

// Works that count as one. Each group's representative is its byte-wise
// smallest id; a group holding a live "distinct" judgement between two of its
// ids is undone.
struct Merges {
  std::map<std::string, std::string, std::less<>> representative;
  std::map<std::string, std::vector<std::string>, std::less<>> members;
  IdSet dissolved;

  static Merges build(const Fold& fold);
  // The ids of the id's group in byte order, representative first.
  std::vector<std::string> component(std::string_view id) const;
};

struct AuthorMark {
  Hlc stamp;
  std::optional<std::string> name;
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};
// (key kind, key value) -> representative id.
using KeyIndex = std::unordered_map<std::pair<std::string, std::string>, std::string, KeyHash>;

// The merged view of a work, owned, with ordinary Json fields: what
// Fold::work answers.
struct MergedWork {
  std::string id;                                  // the group's representative
  Fields fields;                                   // field name -> current value
  std::map<std::string, Hlc, std::less<>> stamps;  // field name -> stamp of that value
  bool deleted = false;                            // any work of the group is deleted

  const Json* get(std::string_view field) const;
};

// The merged view without copies, valid while the Fold lives: a work that
// stands alone is its own Thing; a group's fields are the winning fields of
// its works. Move-only, since its Thing may view its own storage.
class WorkView : public Thing {
 public:
  WorkView(Thing thing, std::vector<Field> combined);
  WorkView(WorkView&&) = default;
  WorkView& operator=(WorkView&&) = default;
  WorkView(const WorkView&) = delete;
  WorkView& operator=(const WorkView&) = delete;

 private:
  std::vector<Field> combined_;
};

struct Fold {
  Things works;
  Things collections;
  Things notes;
  Things attachments;
  Things memberships;
  Things pairs;
  IdSet purged;
  IdSet purged_blobs;
  std::map<std::string, std::vector<AuthorMark>, std::less<>> authors;
  Merges merges;
  std::uint64_t skipped = 0;

  Fold() = default;
  Fold(Fold&&) = default;
  Fold& operator=(Fold&&) = default;
  // Things view the Fold's own storage: a copy would view the original's.
  Fold(const Fold&) = delete;
  Fold& operator=(const Fold&) = delete;
  ~Fold();

  // The author name in force on the stamp's device at that stamp.
  std::optional<std::string> author_of(const Hlc& stamp) const;
  // A packed stamp of this fold as an Hlc.
  Hlc hlc(const Stamp& stamp) const;
  // A new clock for `device` that has observed every stamp of the entries
  // folded (those of skipped entries too) at `now`: the clock a write stamps with,
  // from the same read as the fold.
  Clock clock(std::string device, std::uint64_t now) const;

  // The merged view.
  std::string resolve(std::string_view id) const;
  std::optional<MergedWork> work(std::string_view id) const;
  std::optional<WorkView> view(std::string_view id) const;
  const Thing* distinctness_for(std::string_view a, std::string_view b) const;
  KeyIndex by_key() const;

 private:
  friend class fold_build::Builder;
  friend class fold_build::Appender;
  std::vector<std::unique_ptr<std::string>> storage_;  // file bytes and kept texts
  // Large mappings of their own: every thing's fields, thing by thing, and the
  // values copied out of the lines as they were read.
  std::vector<std::shared_ptr<void>> rooms_;
  // The fields of things that gained a field after the fold was built.
  std::vector<std::unique_ptr<std::vector<Field>>> regrown_;
  std::vector<std::string> devices_;              // device ids by key, when keys are ranks
  std::vector<std::uint64_t, fold_memory::Large<std::uint64_t>> seen_;  // millis << 16 | counter of every entry read
};

namespace fold {
Fold fold(std::span<const Entry> entries);
// The two work ids of a pair id, cut at its first ':'; none when it has none.
std::optional<std::pair<std::string_view, std::string_view>> pair_sides(std::string_view pair_id);
// Whether a pair judgement is live (not deleted) and its "relation" is this one.
bool holds_relation(const Thing& pair, std::string_view relation);
// The two texts, byte-wise smaller first (the first argument first when equal).
std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b);
}  // namespace fold

namespace reconcile {
// Three "pair" entries (relation, evidence, keying) stamped in that order.
Result<std::vector<Entry>> judgement_entries(Clock& clock, std::uint64_t now, std::string_view a,
                                             std::string_view b, std::string_view relation,
                                             std::span<const document::Key> evidence);
}  // namespace reconcile

}  // namespace vexo_cite
