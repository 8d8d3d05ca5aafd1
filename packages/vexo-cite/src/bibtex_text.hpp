#pragma once
// ASCII fast paths in front of the shared Unicode helpers, for the loops
// that look at every byte of a BibTeX text.
#include <cstddef>
#include <string_view>

#include "vexo_cite/unicode.hpp"

namespace vexo_cite::bibtex::text {

// The ASCII whitespace that stops every scan: tab, LF, VT, FF, CR, space.
inline bool is_scan_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct CodePoint {
  char32_t value;
  std::size_t size;  // bytes
};

// The character at `at`, which must be before the end.
inline CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  std::size_t after = at;
  const char32_t value = unicode::next(text, after);
  return {value, after - at};
}

// unicode::trim, without the calls when neither end can be white space.
inline std::string_view trim(std::string_view text) {
  const auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !is_scan_space(c); };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  return unicode::trim(text);
}

}  // namespace vexo_cite::bibtex::text
