/*
 * Reads JSON in one forward pass over the text, with a single position that every method moves on.
 * The value reader looks at one byte to choose a string, number, literal, object or array, and
 * comes back to itself for nested values. Any problem throws a Refusal whose line and column are
 * worked out from the position at that moment, so each method moves past the offending byte before
 * refusing. After a refusal the position and depth are not restored, so the reader can't be used
 * further.
 */
#include "json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vexo_cite/unicode.hpp"

namespace vexo_cite_service::json_reader {

namespace {

// Takes an int so that the -1 `peek` gives at the end is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Shortest text that reads back as the same double, always with a point or
// an exponent so that it reads as a fraction.
std::string float_text(double value) {
  char buffer[64];
  auto [end, err] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, err == std::errc() ? end : buffer);
  // A whole double such as 5 prints as "5" and becomes "5.0"; 1e+22 already has its exponent and
  // stays.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

void Reader::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

void Reader::fail(std::string_view description) const {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos_; ++i)
    if (text_[i] == '\n') ++line, line_start = i + 1;
  throw Refusal{std::string(description) + " at line " + std::to_string(line) + " column " +
                std::to_string(pos_ - line_start)};
}

void Reader::fail_at_next(std::string_view description) {
  // At the end of the text there is no byte to take, so the position stays.
  if (pos_ < text_.size()) ++pos_;
  fail(description);
}

void Reader::enter() {
  // The depth is raised before the test, so the 127th level passes and the 128th is refused. This
  // bounds the recursion of `value`.
  if (++depth_ > MAX_DEPTH) fail("recursion limit exceeded");
}

void Reader::colon() {
  skip_space();
  if (at_end()) fail("EOF while parsing an object");
  if (peek() != ':') fail_at_next("expected `:`");
  ++pos_;
  skip_space();
}

void Reader::read_key(std::string& key) {
  skip_space();
  if (at_end()) fail("EOF while parsing an object");
  if (peek() != '"') fail_at_next("key must be a string");
  key = string();
}

void Reader::object_tail(bool& more) {
  skip_space();
  if (at_end()) fail("EOF while parsing an object");
  const int c = peek();
  if (c == '}') {
    ++pos_;
    more = false;
  } else if (c == ',') {
    ++pos_;
    skip_space();
    // After a comma `more` stays true as the caller set it. If the text ends here, the next
    // `read_key` reports it.
    if (peek() == '}') fail_at_next("trailing comma");
  } else {
    fail_at_next("expected `,` or `}`");
  }
}

void Reader::array_tail(bool& more) {
  skip_space();
  if (at_end()) fail("EOF while parsing a list");
  const int c = peek();
  if (c == ']') {
    ++pos_;
    more = false;
  } else if (c == ',') {
    ++pos_;
    skip_space();
    if (peek() == ']') fail_at_next("trailing comma");
  } else {
    fail_at_next("expected `,` or `]`");
  }
}

void Reader::finish() {
  skip_space();
  if (!at_end()) fail_at_next("trailing characters");
}

std::uint32_t Reader::hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) fail("EOF while parsing a string");
    // The byte is taken before it is checked, so a refusal's column includes the bad digit.
    const char c = text_[pos_++];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) fail("invalid escape");
    // Four digits, high one first: "00e9" gives 14 * 16 + 9 = 233.
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::string Reader::string() {
  // The caller must have seen the quote; it is not checked here.
  ++pos_;  // opening quote
  std::string out;
  for (;;) {
    if (at_end()) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t code = hex4();
          // A low surrogate is only valid as the second half of a pair, which is read below.
          if (code >= 0xDC00 && code <= 0xDFFF) fail("lone surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            // Checked a byte at a time so that a text cut off inside the pair is reported as
            // ended, not as a lone surrogate.
            if (at_end()) fail("EOF while parsing a string");
            if (text_[pos_] != '\\') fail("lone surrogate in hex escape");
            if (pos_ + 1 >= text_.size()) fail("EOF while parsing a string");
            if (text_[pos_ + 1] != 'u') fail("lone surrogate in hex escape");
            pos_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          vexo_cite::unicode::append_utf8(out, code);
          break;
        }
        default: fail("invalid escape");
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    const vexo_cite::unicode::Decoded decoded = vexo_cite::unicode::decode(text_, pos_);
    if (!decoded.valid) {
      // Moves past the bad bytes first, so the column counts them.
      pos_ += decoded.length;
      fail("invalid unicode code point");
    }
    out.append(text_.substr(pos_, decoded.length));
    pos_ += decoded.length;
  }
}

Json Reader::number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  if (at_end()) fail("EOF while parsing a value");
  if (!is_digit(peek())) fail_at_next("invalid number");
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused.
    if (is_digit(peek())) fail_at_next("invalid number");
  } else {
    while (is_digit(peek())) ++pos_;
  }
  bool fraction = false;
  if (peek() == '.') {
    fraction = true;
    ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(peek())) fail_at_next("invalid number");
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    fraction = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(peek())) fail_at_next("invalid number");
    while (is_digit(peek())) ++pos_;
  }
  const std::string_view digits = text_.substr(start, pos_ - start);
  // Negative whole numbers are kept signed and the others unsigned, so both 64-bit ranges fit.
  // 18446744073709551615 stays an integer, while one more overflows and falls through to a double.
  if (!fraction) {
    if (negative) {
      std::int64_t value = 0;
      auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (err == std::errc() && end == digits.data() + digits.size()) return Json(value);
    } else {
      std::uint64_t value = 0;
      auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (err == std::errc() && end == digits.data() + digits.size()) return Json(value);
    }
  }
  // A fraction, or a whole number too large for 64 bits.
  const std::string copy(digits);
  // `strtod` needs a terminating null, which a view into the body doesn't have, hence the copy.
  // 1e400 becomes infinity and is refused below.
  const double value = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(value)) fail("number out of range");
  return Json(value);
}

// What follows the word is not looked at: "truex" passes here and the x is refused by whoever
// reads next.
void Reader::literal(std::string_view word) {
  for (char want : word) {
    if (at_end()) fail("EOF while parsing a value");
    if (text_[pos_] != want) fail_at_next("expected ident");
    ++pos_;
  }
}

Json Reader::value() {
  skip_space();
  if (at_end()) fail("EOF while parsing a value");
  switch (peek()) {
    case '"': return Json(string());
    case '{': {
      Json out = Json::object();
      object([&](const std::string& key) {
        colon();
        out[key] = value();  // a name given twice keeps its last value
      });
      return out;
    }
    case '[': {
      Json out = Json::array();
      array([&](std::size_t) { out.push_back(value()); });
      return out;
    }
    case 't': literal("true"); return Json(true);
    case 'f': literal("false"); return Json(false);
    case 'n': literal("null"); return Json(nullptr);
    default:
      if (peek() == '-' || is_digit(peek())) return number();
      fail_at_next("expected value");
  }
}

std::string Reader::found() {
  skip_space();
  if (at_end()) fail("EOF while parsing a value");
  switch (peek()) {
    // Only the bracket is taken, so the column points at it and mistakes further inside are not
    // reported in place of the wrong type.
    case '{': ++pos_; return "map";
    case '[': ++pos_; return "sequence";
    default: break;
  }
  // A scalar is read whole, so a malformed one is refused with its own error first.
  return describe(value());
}

// Expects a scalar: whatever is none of the kinds tested falls through to integer.
std::string Reader::describe(const Json& scalar) {
  if (scalar.is_null()) return "null";
  if (scalar.is_boolean()) return std::string("boolean `") + (scalar.get<bool>() ? "true" : "false") + "`";
  if (scalar.is_string()) return "string " + scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (scalar.is_number_float()) return "floating point `" + float_text(scalar.get<double>()) + "`";
  return "integer `" + scalar.dump() + "`";
}

void Reader::wrong_type(std::string_view what) {
  // Must come before `fail`, since reading the value moves the position that is reported.
  const std::string kind = found();
  fail("invalid type: " + kind + ", expected " + std::string(what));
}

}  // namespace vexo_cite_service::json_reader
