#include "vexo_cite/unicode.hpp"

#include "log_lines.hpp"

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

// The length of the well-formed sequence that starts with the byte >= 0x80 at
// `pos`, or, when there is none, of the longest start of one there (at least
// one byte), with `complete` false.
std::size_t sequence_or_maximal_subpart(std::string_view text, std::size_t pos, bool& complete) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  // The second byte's range depends on the lead byte: it excludes overlong
  // forms, surrogates and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
  else if (b0 == 0xE0) length = 3, low = 0xA0;
  else if (b0 == 0xED) length = 3, high = 0x9F;
  else if (b0 >= 0xE1 && b0 <= 0xEF) length = 3;
  else if (b0 == 0xF0) length = 4, low = 0x90;
  else if (b0 == 0xF4) length = 4, high = 0x8F;
  else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
  else {
    complete = false;
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && pos + taken < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos + taken]);
    if (b < low || b > high) break;
    low = 0x80, high = 0xBF;
    ++taken;
  }
  complete = taken == length;
  return taken;
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return REPLACEMENT;
  }
  if (pos + length > text.size()) {
    ++pos;
    return REPLACEMENT;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return REPLACEMENT;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return REPLACEMENT;
  }
  pos += length;
  return c;
}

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

std::size_t first_invalid_utf8(std::string_view text) { return log_lines::first_invalid_utf8(text); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      out.push_back(bytes[pos++]);
      continue;
    }
    bool complete = false;
    const std::size_t length = sequence_or_maximal_subpart(bytes, pos, complete);
    if (complete) out.append(bytes.substr(pos, length));
    else append_utf8(out, REPLACEMENT);
    pos += length;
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
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  return utf8_of(unicode);
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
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
    if (!is_white_space(previous(text, before))) break;
    end = before;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vexo_cite::unicode
