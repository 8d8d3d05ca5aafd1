/*
 * Measures the runs of white space at both ends of a UTF-8 text and answers blankness and trimming
 * from their lengths. ASCII bytes are compared directly; other characters are decoded by ICU's
 * macros, whose 32-bit positions the text's length must fit.
 */
#include "white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vexo_cite::white_space {

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space run at the start of the text.
std::size_t leading(std::string_view text) {
  std::size_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (!is_ascii_space(byte)) break;
      ++i;
      continue;
    }
    auto at = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(text.data(), at, n, c);
    // An ill-formed sequence yields a negative value and ends the run.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    i = static_cast<std::size_t>(at);
  }
  return i;
}

// Length of the white-space run at the end of the text.
std::size_t trailing(std::string_view text) {
  auto at = static_cast<std::int32_t>(text.size());
  while (at > 0) {
    const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(at) - 1]);
    if (byte < 0x80) {
      if (!is_ascii_space(byte)) break;
      --at;
      continue;
    }
    std::int32_t before = at;
    UChar32 c;
    U8_PREV(text.data(), 0, before, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    at = before;
  }
  return text.size() - static_cast<std::size_t>(at);
}

}  // namespace

bool is_blank(std::string_view utf8) { return leading(utf8) == utf8.size(); }

std::string_view trim(std::string_view utf8) {
  // The prefix goes first: on a text of three spaces it leaves nothing for `trailing` to count,
  // where measuring both ends beforehand would remove six.
  utf8.remove_prefix(leading(utf8));
  utf8.remove_suffix(trailing(utf8));
  return utf8;
}

}  // namespace vexo_cite::white_space
