/*
 * Builds JSON by appending to the caller's string, so nested values share one buffer. Text takes
 * one of two paths: valid UTF-8 is escaped byte by byte here, anything else goes through nlohmann,
 * which replaces the malformed bytes. Lists and keys reuse that string writer, so a name is
 * escaped just as a value is. Objects have no writer of their own: the caller adds the braces and
 * says which key comes first.
 */
#include "core/json_out.hpp"

#include <charconv>

#include "vexo_cite/unicode.hpp"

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

}  // namespace

void string(std::string& out, std::string_view text) {
  if (!vexo_cite::unicode::is_utf8(text)) {
    // nlohmann's own replacement, so malformed bytes read as U+FFFD the way
    // every other JSON this program writes shows them.
    out += vexo_cite::Json(std::string(text)).dump(-1, ' ', false, vexo_cite::Json::error_handler_t::replace);
    return;
  }
  out += '"';
  // Unsigned, so that bytes of multi-byte characters, 0x80 and up, don't compare below 0x20 and
  // get escaped as controls.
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
  // The largest 64-bit number has 20 digits, so to_chars always fits.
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
