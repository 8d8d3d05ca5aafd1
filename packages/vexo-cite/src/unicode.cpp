/*
 * Reads, writes and classifies UTF-8 text one code point at a time, and hands decomposition and
 * non-ASCII lower-casing to ICU. `decode` judges the sequence at a position, and the functions
 * that walk a text differ in how far they step past an ill-formed one. ASCII is answered by plain
 * comparisons before ICU is asked. The trimming functions return views into the caller's text,
 * which must outlive them, while the converting ones build a new string or extend the caller's.
 */
#include "vexo_cite/unicode.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace vexo_cite::unicode {

namespace {

bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code point that ends at `end`, moving `end` back to its start.
char32_t previous(std::string_view text, std::size_t& end) {
  // `end` must be above zero, or this wraps around. For "a" followed by E2 80 83, `end` is 4 and
  // `start` walks from 3 over two continuation bytes to 1, from where `next` lands on 4 again.
  std::size_t start = end - 1;
  // A lead byte is at most three continuation bytes back.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t pos = start;
  char32_t c = next(text, pos);
  if (pos != end) {  // not one well-formed sequence: take the last byte alone
    start = end - 1;
    c = REPLACEMENT;
  }
  end = start;
  return c;
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// Steps a single byte past an ill-formed sequence, so that the byte after it gets its own chance
// to start a character. `pos` must lie inside the text.
char32_t next(std::string_view text, std::size_t& pos) {
  const Decoded decoded = decode(text, pos);
  pos += decoded.valid ? decoded.length : 1;
  return decoded.code;
}

// The ranges pick one to four bytes, and each trailing byte carries six bits: U+00E9 gives 0xC0 |
// 3 and 0x80 | 0x29, which is C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::size_t first_ill_formed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // ASCII runs eight bytes at a time.
    while (size - pos >= 8) {
      // The mask tests the top bit of all eight bytes at once, whatever the byte order; memcpy is
      // used because `bytes + pos` need not be aligned. A hit does not say which byte it was, so
      // the code below goes on singly.
      std::uint64_t word;
      std::memcpy(&word, bytes + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos == size) break;
    if (bytes[pos] < 0x80) {
      ++pos;
      continue;
    }
    const Decoded decoded = decode(text, pos);
    if (!decoded.valid) return pos;
    pos += decoded.length;
  }
  return std::string_view::npos;
}

bool is_utf8(std::string_view text) { return first_ill_formed(text) == std::string_view::npos; }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      out.push_back(bytes[pos++]);
      continue;
    }
    const Decoded decoded = decode(bytes, pos);
    if (decoded.valid) out.append(bytes.substr(pos, decoded.length));
    else append_utf8(out, REPLACEMENT);
    // An ill-formed sequence is passed over by its decoded length here, not by one byte as in
    // `next`, so it leaves one replacement character for all the bytes `decode` counts in it.
    pos += decoded.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_white_space(static_cast<unsigned char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Takes in decimal digits, letter numbers such as the Roman numeral signs, and others such as
  // U+00BD, one half.
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<unsigned char>(c));
  return is_alphabetic(c) || is_numeric(c);
}

std::string nfd(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps one instance for the process; it is safe to share between threads.
  static const icu::Normalizer2* const decomposer = icu::Normalizer2::getNFDInstance(status);
  if (decomposer == nullptr) return std::string(text);
  // ICU calls do nothing when handed a failing status, so it is cleared before the next use.
  status = U_ZERO_ERROR;
  const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const auto decomposed = decomposer->normalize(source, status);
  if (U_FAILURE(status)) return utf8_of(source);
  return utf8_of(decomposed);
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // The text is lowered as a whole, so a capital sigma at the end of a word becomes the final
  // form; the root locale keeps the result independent of the user's language.
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  return utf8_of(unicode);
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  // Two units hold a code point above U+FFFF as a surrogate pair. A single character has no
  // context, so capital sigma gets its ordinary small form here, unlike in `to_lower`.
  UChar source[2];
  int32_t length = 0;
  UBool error = false;
  U16_APPEND(source, length, 2, static_cast<UChar32>(c), error);
  if (error) {
    append_utf8(out, c);
    return;
  }
  // No full mapping is longer than three characters.
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered_length = u_strToLower(lowered, 8, source, length, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  // One character can become several: U+0130 turns into i followed by U+0307, each appended in
  // turn.
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 unit;
    U16_NEXT(lowered, i, lowered_length, unit);
    append_utf8(out, static_cast<char32_t>(unit));
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t after = pos;
    if (!is_white_space(next(text, after))) break;
    pos = after;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t before = end;
    // `before` is a trial position, kept only if the character was white space. An ill-formed byte
    // comes back as REPLACEMENT, which is not, so trimming stops there.
    if (!is_white_space(previous(text, before))) break;
    end = before;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vexo_cite::unicode
