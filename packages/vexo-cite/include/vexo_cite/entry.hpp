#pragma once
// One log entry: field `field` of thing `id` of kind `entity` has value
// `value` as of stamp `hlc`.
//
// Line form (compact JSON, one line, no raw newline):
//   {"hlc":"<stamp>","entity":"<kind>","id":"<id>","field":"<name>","value":<json>,"schema":<n>[,<extra>...]}
// Further top-level keys of a line read ("extra") are written back after
// "schema" in byte order of their names.
// docs/on-disk-format.md tells the whole of it: which lines read and which are
// malformed, and the entities and fields the fold reads.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"

namespace vexo_cite {

enum class Kind : std::uint8_t { work, collection, note, attachment, membership, log, pair, other };

// The kind of thing an entry is about; any unknown kind name is kept as text.
struct Entity {
  Kind kind = Kind::work;
  std::string other_name;  // only for Kind::other

  Entity() = default;
  Entity(Kind known) : kind(known) {}  // NOLINT: a known kind is an Entity
  static Entity Other(std::string name) {
    Entity e(Kind::other);
    e.other_name = std::move(name);
    return e;
  }
  // "work", "collection", ... or an other kind's own text. Matched exactly.
  static Entity from_name(std::string_view name);
  std::string_view name() const;
  bool operator==(const Entity&) const = default;
};

struct Entry {
  Hlc hlc;
  Entity entity;
  std::string id;
  std::string field;
  Json value;
  std::uint32_t schema = 1;
  std::map<std::string, Json> extra;

  // A new entry of schema 1 with no further keys. (The constructor the log
  // calls "new"; that is a keyword here.)
  static Entry make(Hlc hlc, Entity entity, std::string id, std::string field, Json value);

  // The entry's line, without the line end.
  Result<std::string> line() const;
  // Appends the line and "\n" to `out`; on failure `out` is left as it was.
  Status append_line(std::string& out) const;
  // Reads one line strictly; the error is the reader's text for a Malformed record.
  static std::expected<Entry, std::string> parse_line(std::string_view line);

  bool operator==(const Entry&) const = default;
};

namespace entry {
// The kind a name names, matched exactly; Kind::other for any other name.
Kind kind_of(std::string_view name);
// "{a}:{b}" with the byte-wise smaller id first, or the refusal naming the
// first id that holds a colon.
std::expected<std::string, std::string> pair_id(std::string_view a, std::string_view b);
}  // namespace entry

}  // namespace vexo_cite
