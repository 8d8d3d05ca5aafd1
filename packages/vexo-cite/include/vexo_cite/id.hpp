#pragma once
// 26-character time-ordered ids (Crockford base 32: 48 bits of milliseconds,
// then 16 random characters).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexo_cite::id {

inline constexpr std::string_view ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// A new id for the time `now` (ms since 1970), or a refusal message.
std::expected<std::string, std::string> mint(std::uint64_t now);

// True when `text` is 26 bytes of the alphabet above (upper case only).
bool is_ulid(std::string_view text);

}  // namespace vexo_cite::id
