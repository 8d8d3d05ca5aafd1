#include "core/json_out.hpp"

#include <charconv>

namespace scrivela::json_out {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// What nlohmann writes for a control character, so both writers agree.
void escape_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default:
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
  }
}

// True when every sequence is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) length = 3;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    else return false;
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += length;
  }
  return true;
}

}  // namespace

void string(std::string& out, std::string_view text) {
  if (!is_utf8(text)) {
    // nlohmann's own replacement, so malformed bytes read as U+FFFD the way
    // every other JSON this program writes shows them.
    out += vexo_cite::Json(std::string(text)).dump(-1, ' ', false, vexo_cite::Json::error_handler_t::replace);
    return;
  }
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      escape_control(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text)
    string(out, *text);
  else
    out += "null";
}

void unsigned_number(std::string& out, std::uint64_t number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void boolean(std::string& out, bool flag) { out += flag ? "true" : "false"; }

void strings(std::string& out, std::span<const std::string> texts) {
  out += '[';
  bool first = true;
  for (const std::string& text : texts) {
    if (!first) out += ',';
    first = false;
    string(out, text);
  }
  out += ']';
}

void value(std::string& out, const vexo_cite::Json& json) {
  out += json.dump(-1, ' ', false, vexo_cite::Json::error_handler_t::replace);
}

void value(std::string& out, const nlohmann::ordered_json& json) {
  out += json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void key(std::string& out, std::string_view name, bool first) {
  if (!first) out += ',';
  string(out, name);
  out += ':';
}

void raw(std::string& out, std::string_view text) { out += text; }

}  // namespace scrivela::json_out
