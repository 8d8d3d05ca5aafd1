#pragma once
// Strict UTF-8: what counts as one well-formed sequence (no overlong forms,
// no surrogates, nothing past U+10FFFF).
#include <cstddef>
#include <string_view>

namespace vexo_cite_service::utf8 {

struct Step {
  char32_t code = 0;
  std::size_t length = 0;  // bytes taken: the sequence, or the ill-formed part
  bool valid = false;
};

// The sequence starting at `pos` (which must be before the end).
inline Step step(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1, code = b0 & 0x1F;
  else if (b0 == 0xE0) need = 2, code = b0 & 0x0F, low = 0xA0;
  else if (b0 == 0xED) need = 2, code = b0 & 0x0F, high = 0x9F;  // no surrogates
  else if (b0 >= 0xE1 && b0 <= 0xEF) need = 2, code = b0 & 0x0F;
  else if (b0 == 0xF0) need = 3, code = b0 & 0x07, low = 0x90;
  else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3, code = b0 & 0x07;
  else if (b0 == 0xF4) need = 3, code = b0 & 0x07, high = 0x8F;
  else return {0xFFFD, 1, false};
  std::size_t at = pos + 1;
  for (std::size_t i = 0; i < need; ++i, ++at) {
    if (at >= s.size()) return {0xFFFD, at - pos, false};
    const auto b = static_cast<unsigned char>(s[at]);
    const unsigned char lo = i == 0 ? low : 0x80, hi = i == 0 ? high : 0xBF;
    if (b < lo || b > hi) return {0xFFFD, at - pos, false};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, true};
}

inline bool valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Step next = step(s, pos);
    if (!next.valid) return false;
    pos += next.length;
  }
  return true;
}

}  // namespace vexo_cite_service::utf8
