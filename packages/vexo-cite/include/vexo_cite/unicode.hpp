#pragma once
// Unicode character data over UTF-8 text, from ICU: canonical decomposition,
// the White_Space, Lowercase, Alphabetic and Numeric properties, and the full
// lower-case mapping of the root locale (never the process locale). ASCII
// takes a fast path everywhere. Bytes that are not valid UTF-8 read as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexo_cite::unicode {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// The code point starting at `pos`, moving `pos` past it. A malformed
// sequence gives U+FFFD and moves one byte. `pos` must be before the end.
char32_t next(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
bool is_ascii(std::string_view text);
// Text from bytes that may not be UTF-8 (paths, names from the system): each
// maximal ill-formed subpart becomes one U+FFFD, as the Unicode standard
// recommends, so a cut-off character reads as one replacement, not several.
std::string lossy_utf8(std::string_view bytes);
// The offset of the first byte that is not part of valid UTF-8, or npos: a
// check of text where it lies, without a copy.
std::size_t first_invalid_utf8(std::string_view text);

bool is_white_space(char32_t c);
bool is_lowercase(char32_t c);
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

// Canonical decomposition (NFD) with canonical reordering.
std::string nfd(std::string_view text);
// The full lower-case mapping of a whole text (final sigma in context).
std::string to_lower(std::string_view text);
// The full lower-case mapping of one character on its own (no context).
void append_lower(std::string& out, char32_t c);

// The text without White_Space characters at its ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace vexo_cite::unicode
