#pragma once
// What fold::fold and Library::state share: entries go in one by one, in input
// order, and the Fold comes out. Nothing is decided per entry but its thing and
// its field's name: every write is noted, and finish() keeps, for each field,
// the write of the greatest stamp (of equal stamps the one added later), in
// one pass over the notes grouped by thing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "large_pages.hpp"
#include "vexo_cite/entry.hpp"
#include "vexo_cite/fold.hpp"

namespace vexo_cite::fold_build {

// One entry as the builder takes it. The id, field and value views must stay
// valid until finish(): they point into bytes given to keep() or copy().
struct Line {
  std::uint64_t millis = 0;
  std::uint16_t counter = 0;
  std::string_view device;
  Kind kind = Kind::other;
  std::string_view id;
  std::string_view field;
  std::string_view value;  // JSON text
  std::uint32_t schema = 1;
};

// Text hashed for the builder's and the Things' open-addressing tables.
std::size_t hash_text(std::string_view text);

// Gives `things` the list, in byte order of ids, and its hash table.
void index_things(Things& things, std::vector<Thing> sorted);
// The things of one kind (a pair for any kind that is no thing).
Things& things_of(Fold& fold, Kind kind);

class Builder {
 public:
  Builder();

  // Device ids that are not all 12 hexadecimal digits: their stamps are keyed
  // by rank in this sorted list instead of by their value.
  void use_device_ranks(std::vector<std::string> sorted_devices);
  // The bytes now belong to the fold; views into them stay valid in it.
  std::string_view keep(std::string bytes);
  // A copy of the text that lives as long as the fold.
  std::string_view copy(std::string_view text);
  // The same for a value, packed beside the other values: what a reading
  // that does not keep the lines keeps of them.
  std::string_view keep_value(std::string_view text);
  void expect(std::size_t entries);
  // The lines' bytes will not be kept: add() keeps a copy of each value it notes.
  void copy_values() { copy_values_ = true; }

  // Every entry read, folded or skipped: the clock observes them all.
  void seen(std::uint64_t millis, std::uint16_t counter);
  void add(const Line& line);
  Fold finish();

 private:
  struct Write {
    std::uint32_t thing;
    std::uint32_t name;
    Stamp stamp;
    std::string_view value;
  };
  // One cache line: a lookup of a thing far back in the log finds the head
  // of its id here, not behind a second miss.
  struct alignas(64) Candidate {
    static constexpr std::size_t HEAD = 38;
    std::size_t hash;  // of the kind and the id, kept for lookups and for growing the table
    std::string_view id;
    Kind kind;
    char head[HEAD];  // the whole id when it fits
    bool same_id(std::string_view other) const;
  };
  struct AuthorRecord {
    Stamp stamp;
    std::string log_id;
    std::optional<std::string> name;
  };

  // A write whose thing is yet to be found: it waits a few lines while the
  // table slot it will probe is fetched, so that a log of scattered edits
  // does not wait on memory once per line.
  struct Waiting {
    static constexpr std::size_t ID = 48;  // longer ids are looked up at once
    std::uint32_t write;  // in writes_
    Kind kind;
    std::uint8_t size;
    std::size_t hash;
    char id[ID];
  };
  static constexpr std::size_t WAITING = 16;
  void wait_for_thing(std::uint32_t write, Kind kind, std::string_view id);
  void resolve_oldest();
  void resolve_waiting();

  std::uint64_t device_key(std::string_view device);
  std::size_t thing_hash(Kind kind, std::string_view id) const;
  std::uint32_t thing_for(Kind kind, std::string_view id, std::size_t hash);
  std::uint32_t name_of(std::string_view field);
  // A copy of a thing's id beside the other ids, where the lookups find them warm.
  std::string_view keep_id(std::string_view id);
  // Texts packed one after another into rooms that are never moved, each
  // room twice the last (up to a cap), so that a big log takes few mappings.
  struct TextRooms {
    char* at = nullptr;
    std::size_t left = 0;
    std::size_t next = std::size_t{16} << 10;
  };
  std::string_view keep_text(TextRooms& rooms, std::string_view text);
  // Room for `count` records that lives as long as the fold, in a mapping of its own.
  template <class T>
  T* room(std::size_t count);

  Fold fold_;
  std::vector<Candidate, large_pages::Allocator<Candidate>> things_;
  std::vector<std::uint64_t, large_pages::Allocator<std::uint64_t>> thing_slots_;  // hash's high half << 32 | index + 1
  std::vector<std::string_view> names_;
  std::vector<std::uint32_t> name_slots_;
  std::vector<Write, large_pages::Allocator<Write>> writes_;
  std::vector<AuthorRecord> authors_;
  // Things of each kind as they are first seen, in the order of Kind.
  std::array<std::uint32_t, 7> kind_counts_{};
  TextRooms ids_;     // beside one another, where the lookups find them warm
  TextRooms values_;  // what keep_value keeps
  bool copy_values_ = false;
  std::array<Waiting, WAITING> waiting_;
  std::size_t waiting_first_ = 0;
  std::size_t waiting_count_ = 0;
  // The log runs in batches: one thing's fields in a row.
  Kind last_kind_ = Kind::other;
  std::uint32_t last_thing_ = 0;
  // One file is mostly one device.
  std::string last_device_;
  std::uint64_t last_device_key_ = 0;
};

}  // namespace vexo_cite::fold_build
