/*
 * Copies ASCII runs unchanged and writes each other character as one or two four-digit escapes.
 */
#include "window/bridge_text.hpp"

#include <algorithm>

#include "vexo_cite/unicode.hpp"

namespace scrivela::window::bridge_text {

std::string ascii_only(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  auto escape = [&out](unsigned unit) {
    const char code[6] = {'\\', 'u', HEX[(unit >> 12) & 15], HEX[(unit >> 8) & 15], HEX[(unit >> 4) & 15],
                          HEX[unit & 15]};
    out.append(code, sizeof code);
  };
  // Through unsigned char, because a plain char may be signed and would then never reach 0x80.
  const auto past_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  std::size_t i = 0;
  while (i < text.size()) {
    // Answers are mostly ASCII: copied a run at a time.
    const auto run_end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), past_ascii);
    const auto end = static_cast<std::size_t>(run_end - text.begin());
    out.append(text.substr(i, end - i));
    i = end;
    if (i == text.size()) break;
    char32_t point = vexo_cite::unicode::next(text, i);
    if (point >= 0x10000) {
      point -= 0x10000;
      escape(0xD800 + (point >> 10));
      escape(0xDC00 + (point & 0x3FF));
    } else {
      escape(point);
    }
  }
  return out;
}

}  // namespace scrivela::window::bridge_text
