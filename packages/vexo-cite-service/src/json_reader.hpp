#pragma once
// A strict recursive-descent JSON reader over a request body, for reading
// straight into request records. The first problem ends reading with one
// description followed by " at line {line} column {column}": lines from 1,
// the column of the last byte read on that line (0 when none was).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexo_cite/json.hpp"

namespace vexo_cite_service::json_reader {

using Json = vexo_cite::Json;

// Arrays and objects may nest this deep; one level more is refused.
inline constexpr int MAX_DEPTH = 127;

// Thrown inside the reader only; the record readers turn it into a result.
struct Refusal {
  std::string text;  // with its position
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips space, tab, line feed and carriage return.
  void skip_space();
  // The next byte, or -1 at the end (nothing is consumed).
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Refuses at the current position.
  [[noreturn]] void fail(std::string_view description) const;
  // Takes the next byte (the one that shows the problem) first.
  [[noreturn]] void fail_at_next(std::string_view description);

  // A whole value of any kind; positioned at its first byte.
  Json value();
  // A string; positioned at its opening quote.
  std::string string();
  // Reads the value at the current position and names it as type errors do:
  // integer `5`, floating point `1.5`, string "x", boolean `true`, null, map,
  // sequence. A map or sequence is named after its first byte alone.
  std::string found();
  // "invalid type: {found}, expected {what}", naming the value here.
  [[noreturn]] void wrong_type(std::string_view what);
  // The name of a scalar value, as `found` gives it.
  static std::string describe(const Json& scalar);

  // An object's members: for each, `on(key)` is called right after the key
  // is read and must call `colon()` and then read the value.
  template <class OnMember>
  void object(OnMember on);
  void colon();
  // An array's elements: `on(index)` is called at each element's first byte
  // (after white space) and must read it. Answers the number of elements.
  template <class OnElement>
  std::size_t array(OnElement on);

  // The end of the body: only white space may follow the value.
  void finish();

 private:
  void enter();
  void leave() { --depth_; }
  Json number();
  void literal(std::string_view word);
  void array_tail(bool& more);
  void object_tail(bool& more);
  void read_key(std::string& key);
  std::uint32_t hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

template <class OnMember>
void Reader::object(OnMember on) {
  ++pos_;  // "{"
  enter();
  skip_space();
  if (peek() == '}') {
    ++pos_;
    leave();
    return;
  }
  for (bool more = true; more;) {
    std::string key;
    read_key(key);
    on(key);
    object_tail(more);
  }
  leave();
}

template <class OnElement>
std::size_t Reader::array(OnElement on) {
  ++pos_;  // "["
  enter();
  skip_space();
  std::size_t count = 0;
  if (peek() == ']') {
    ++pos_;
    leave();
    return 0;
  }
  for (bool more = true; more;) {
    if (at_end()) fail("EOF while parsing a list");
    on(count++);
    array_tail(more);
  }
  leave();
  return count;
}

}  // namespace vexo_cite_service::json_reader
