/*
 * Answers the BibTeX code's Unicode questions with ICU after trying ASCII shortcuts. Decoding goes
 * through one function that reports an ill-formed sequence as a negative code point with a
 * non-zero size. Trimming and repair build on that pair: the sign tells them what to do, the size
 * how far to move. No state is kept between calls.
 */
#include "bibtex_unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstring>

namespace vexo_cite::bibtex::text {

// `at` must be before the end. U8_NEXT moves `i` past what it read, even when ill-formed, so the
// difference is the size.
CodePoint next_code_point_slow(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = at;
  UChar32 cp = 0;
  U8_NEXT(bytes, i, text.size(), cp);
  return {cp, i - at};
}

void append_code_point(std::string& out, std::int32_t cp) {
  if (cp >= 0 && cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  // U8_APPEND_UNSAFE checks nothing, so values with no UTF-8 form must be replaced first.
  if (cp < 0 || cp > 0x10FFFF || U_IS_SURROGATE(cp)) cp = 0xFFFD;
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, cp);
  out.append(reinterpret_cast<const char*>(buffer), length);
}

bool is_white_space_slow(std::int32_t cp) { return cp >= 0 && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE); }

bool is_alphabetic(std::int32_t cp) {
  if (cp < 0) return false;
  // Setting bit 0x20 folds upper case onto lower: 'A' 0x41 becomes 0x61, while '@' becomes 0x60,
  // just below 'a'.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC);
}

bool is_lowercase(std::int32_t cp) {
  if (cp < 0) return false;
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(cp, UCHAR_LOWERCASE);
}

std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint c = next_code_point(text, begin);
    if (!is_white_space(c.cp)) break;
    begin += c.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the lead byte of the last character; an ill-formed tail is
    // not white space and ends the trim.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && U8_IS_TRAIL(bytes[lead])) --lead;
    const CodePoint c = next_code_point(text, lead);
    // The character must end exactly at `end`: in C2 A0 80 the lead is C2 but its size is 2, not
    // 3, so nothing is cut.
    if (lead + c.size != end || !is_white_space(c.cp)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string lower(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  if (ascii) return out;
  // toLower() without a locale argument would use the default locale; the
  // root locale keeps the result the same on every machine.
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  // toUTF8String appends, so the partly lowered copy has to go first.
  out.clear();
  wide.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      // The mask tests the top bit of all eight bytes at once, so byte order does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 cp = 0;
    U8_NEXT(bytes, i, size, cp);
    if (cp < 0) return false;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint c = next_code_point(text, i);
    // Well-formed bytes are copied unchanged; each ill-formed sequence gives one U+FFFD.
    if (c.cp < 0)
      append_code_point(out, 0xFFFD);
    else
      out.append(text.substr(i, c.size));
    i += c.size;
  }
  return out;
}

}  // namespace vexo_cite::bibtex::text
