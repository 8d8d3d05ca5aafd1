#pragma once
// The few Unicode questions the BibTeX reader asks, answered by ICU, with
// ASCII fast paths: almost every byte of a real file is ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo_cite::bibtex::text {

// One code point read from UTF-8: `cp` is negative for an ill-formed sequence,
// `size` is how many bytes it spans (at least 1).
struct CodePoint {
  std::int32_t cp;
  std::size_t size;
};
CodePoint next_code_point_slow(std::string_view text, std::size_t at);
inline CodePoint next_code_point(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte < 0x80 ? CodePoint{byte, 1} : next_code_point_slow(text, at);
}

void append_code_point(std::string& out, std::int32_t cp);

// The ASCII whitespace that stops every scan: tab, LF, VT, FF, CR, space.
inline bool is_scan_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_white_space_slow(std::int32_t cp);
// Unicode White_Space.
inline bool is_white_space(std::int32_t cp) {
  return cp < 0x80 ? is_scan_space(static_cast<char>(cp)) : is_white_space_slow(cp);
}
bool is_alphabetic(std::int32_t cp);   // Unicode Alphabetic
bool is_lowercase(std::int32_t cp);    // Unicode Lowercase

// Leading and trailing White_Space removed.
std::string_view trim(std::string_view text);
// Full Unicode lower-casing (ICU root locale).
std::string lower(std::string_view text);
bool is_valid_utf8(std::string_view text);
// A copy in which every ill-formed sequence is U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace vexo_cite::bibtex::text
