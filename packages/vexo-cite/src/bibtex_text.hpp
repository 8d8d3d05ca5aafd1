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

// unicode::trim, with ASCII white space taken off here and the calls made
// only when an end is a non-ASCII character, which may be white space.
inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_scan_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_scan_space(text.back())) text.remove_suffix(1);
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (text.empty() || (ascii(text.front()) && ascii(text.back()))) return text;
  return unicode::trim(text);
}

}  // namespace vexo_cite::bibtex::text
