#pragma once
// What fold::fold and Library::state share: entries go in one by one, in input
// order, and the Fold comes out. An entry's value is given either as a Json or
// as JSON text the line reader accepted; it is built or copied only when the
// entry's write is the newest of its field so far, so a caller can hand over
// views into a read buffer and drop the buffer once add() returns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/fold.hpp"

namespace vexo_cite::fold_build {

// An entry's value: a Json held by the caller, or JSON text the line reader accepted.
struct Value {
  const Json* json = nullptr;
  std::string_view text;
};

// The kind named by an entity text, without keeping the text.
Kind kind_of(std::string_view entity);

class Builder {
 public:
  // Of two writes with equal stamps, the one added later wins. Nothing of the
  // views is kept after add() returns.
  void add(std::uint64_t millis, std::uint16_t counter, std::string_view device, Kind kind, std::string_view id,
           std::string_view field, Value value, std::uint32_t schema);

  Fold finish();

 private:
  struct AuthorRecord {
    Hlc stamp;
    std::string log_id;
    std::optional<std::string> name;
  };

  Thing& thing_for(Kind kind, std::string_view id);

  Fold fold_;
  // The log runs in batches: one thing's fields in a row. The id views the
  // key of the fold's own map.
  Kind last_kind_ = Kind::other;
  std::string_view last_id_;
  Thing* last_thing_ = nullptr;
  std::vector<AuthorRecord> authors_;
};

}  // namespace vexo_cite::fold_build
