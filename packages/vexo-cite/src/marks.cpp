#include "vexo_cite/marks.hpp"

#include <cstring>

namespace vexo_cite::marks {

namespace {

constexpr std::uint64_t P0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t P1 = 0xe7037ed1a0b428dbULL;

// The two halves of the 128-bit product folded together: every input bit
// reaches every output bit.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

}  // namespace

// The state goes into every step, and is added back after it, so that no
// input word can wipe out what came before.
void Hasher::add(std::string_view text) {
  add(std::uint64_t{text.size()});
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 16; left -= 16, p += 16)
    state_ += mix(word_at(p) ^ P0 ^ state_, word_at(p + 8) ^ P1);
  if (left >= 8) {
    state_ += mix(word_at(p) ^ P0 ^ state_, P1);
    left -= 8;
    p += 8;
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    state_ += mix(word ^ P0 ^ state_, P1 ^ left);
  }
}

void Hasher::add(std::uint64_t number) { state_ += mix(number ^ P1 ^ state_, P0); }

std::uint64_t of_view(const Thing& view) {
  Hasher hash;
  hash.add(view.id);
  hash.add(std::uint64_t{view.deleted});
  for (const Field& field : view.fields) {
    hash.add(field.name);
    hash.add(field.value.text());
    hash.add(field.stamp.millis);
  }
  return hash.value();
}

}  // namespace vexo_cite::marks
