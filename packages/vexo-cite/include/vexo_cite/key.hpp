#pragma once
// An identity key of a work: which rule made it, the normalised text that is
// compared, and the version of the keying rules (2; 0 for a key read without one).
#include <cstdint>
#include <string>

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

}  // namespace vexo_cite::document
