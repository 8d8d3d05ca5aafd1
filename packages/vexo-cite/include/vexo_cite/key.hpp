#pragma once
// An identity key of a work: which rule made it, the normalised text that is
// compared, and the version of the keying rules (2; 0 for a key read without one).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vexo_cite/json.hpp"

namespace vexo_cite::document {

inline constexpr std::uint32_t KEYING = 2;

struct Key {
  std::string kind;
  std::string value;
  std::uint32_t keying = KEYING;
  bool operator==(const Key&) const = default;
};

// JSON form {"keying":2,"kind":"doi","value":"..."}; reading also accepts the
// array form [kind, value, keying?]. Reading throws the JSON library's error.
void to_json(Json& out, const Key& key);
void from_json(const Json& in, Key& key);

// Reads a key without throwing; the error is the reader's bare description,
// such as "missing field `kind`". (A member named twice cannot be seen here:
// the JSON value already kept one of them.)
std::expected<Key, std::string> read_key(const Json& in);

// A work's stored "keys" field: the keys of an array all of whose elements
// read as keys; anything else (absent, not an array, one bad element) is none.
std::vector<Key> stored_keys(const Json* value);
// The "keys" field to write: an array of key objects.
Json keys_json(std::span<const Key> keys);

}  // namespace vexo_cite::document
