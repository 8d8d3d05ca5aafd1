/*
 * Mints and recognises 26-character ULIDs: ten characters of time, then sixteen random ones.
 */
#include "vexo_cite/id.hpp"

#include <array>

#include "vexo_cite/random.hpp"

namespace vexo_cite::id {

std::expected<std::string, std::string> mint(std::uint64_t now) {
  if (now >= (1ULL << 48)) return std::unexpected(std::string("a time past the 48 bits a ULID has"));
  std::string out(26, '0');
  // Fills from the right, five bits a character: a time of 33 ends in two characters of index 1.
  for (int i = 9; i >= 0; --i) out[i] = ALPHABET[(now >> (5 * (9 - i))) & 31];
  std::array<unsigned char, 16> bytes{};
  if (auto ok = random::fill(bytes); !ok)
    return std::unexpected("no secure randomness here, so no id can be minted: " + ok.error());
  // 256 is a multiple of 32, so the low five bits favour no character.
  for (std::size_t i = 0; i < bytes.size(); ++i) out[10 + i] = ALPHABET[bytes[i] & 31];
  return out;
}

bool is_ulid(std::string_view text) {
  if (text.size() != 26) return false;
  for (char c : text)
    if (ALPHABET.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace vexo_cite::id
