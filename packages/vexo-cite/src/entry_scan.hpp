#pragma once
// The fast way a log line is read when only the fold needs it: one pass over the
// bytes that accepts exactly the lines Entry::parse_line accepts, without
// building a JSON value. The value stays as its JSON text, to be turned into a
// Json only when the fold keeps it (see json_text.hpp).
#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>

#include "json_text.hpp"
#include "vexo_cite/hlc.hpp"

namespace vexo_cite::entry_scan {

// Texts that had escapes in the line are kept here, unescaped, so that the
// views of a ScannedEntry stay valid for as long as the Texts live.
class Texts {
 public:
  std::string_view keep(std::string text) { return held_.emplace_front(std::move(text)); }
  void clear() {
    if (!held_.empty()) held_.clear();
  }

 private:
  std::forward_list<std::string> held_;  // allocates nothing until a text is kept
};

struct ScannedEntry {
  std::uint64_t millis = 0;
  std::uint16_t counter = 0;
  std::string_view device;  // the stamp's device id
  std::string_view entity;  // the kind's name as written
  std::string_view id;
  std::string_view field;
  std::string_view value;   // the value's JSON text, exactly as in the line
  std::uint32_t schema = 0;
  bool further_keys = false;  // the line has keys besides the six
};

// A line's value may nest as deep as any value that comes in from outside
// (json_text::MAX_NESTING), inside the line's own object. A line that nests
// deeper is refused, so that no reader of a value can run out of stack on one
// that a sync or a document brought, and every value the writer takes reads back.
inline constexpr std::size_t MAX_LINE_DEPTH = json_text::MAX_NESTING + 1;

// Reads one line (without its "\n"). False for every line Entry::parse_line
// refuses, and for a line that is not UTF-8 as a whole.
bool scan_line(std::string_view line, ScannedEntry& out, Texts& texts);

}  // namespace vexo_cite::entry_scan
