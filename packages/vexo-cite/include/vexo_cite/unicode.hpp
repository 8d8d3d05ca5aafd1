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

// One step of strict UTF-8: a well-formed sequence (no overlong form, no
// surrogate, nothing past U+10FFFF), or else the maximal ill-formed subpart
// there, at least one byte, the longest start of a sequence that could
// still have been well-formed.
struct Decoded {
  char32_t code = REPLACEMENT;
  std::size_t length = 1;  // bytes: the sequence, or the ill-formed subpart
  bool valid = false;
};

// The one decoder every reader of UTF-8 here goes through. `pos` must be
// before the end. Inline, since the log's reader runs it on every character
// past ASCII.
inline Decoded decode(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t tail = 0;
  char32_t code = 0;
  // The second byte's range depends on the lead byte: that is what keeps out
  // overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) tail = 1, code = lead & 0x1F;
  else if (lead == 0xE0) tail = 2, code = lead & 0x0F, low = 0xA0;
  else if (lead == 0xED) tail = 2, code = lead & 0x0F, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) tail = 2, code = lead & 0x0F;
  else if (lead == 0xF0) tail = 3, code = lead & 0x07, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) tail = 3, code = lead & 0x07;
  else if (lead == 0xF4) tail = 3, code = lead & 0x07, high = 0x8F;
  else return {};
  std::size_t at = pos + 1;
  for (std::size_t i = 0; i < tail; ++i, ++at) {
    if (at >= text.size()) return {REPLACEMENT, at - pos, false};
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < low || byte > high) return {REPLACEMENT, at - pos, false};
    code = (code << 6) | (byte & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {code, tail + 1, true};
}

// The code point starting at `pos`, moving `pos` past it. A malformed
// sequence gives U+FFFD and moves one byte, so that each of its bytes reads
// as a replacement. `pos` must be before the end.
char32_t next(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
bool is_ascii(std::string_view text);
// Where the first ill-formed sequence starts, or npos when the text is UTF-8.
std::size_t first_ill_formed(std::string_view text);
bool is_utf8(std::string_view text);
// Text from bytes that may not be UTF-8 (paths, names from the system): each
// maximal ill-formed subpart becomes one U+FFFD, as the Unicode standard
// recommends, so a cut-off character reads as one replacement, not several.
std::string lossy_utf8(std::string_view bytes);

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
