#pragma once
// JSON text as the log's reader takes it: the same grammar, the same strictness
// and the same values as nlohmann's parser (which Entry::parse_line uses), but
// validating without building anything, so that the fold can keep a value as
// its text and build the Json only for the writes that win.
#include <cstdint>
#include <string>
#include <string_view>

#include "vexo_cite/json.hpp"
#include "vexo_cite/json_depth.hpp"

namespace vexo_cite::json_text {

// JSON white space: space, tab, line feed, carriage return.
inline const char* skip_space(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

// `p` is at an opening quote. Gives the position after the closing quote, or
// nullptr when the string is not valid (control characters, bad escapes, lone
// surrogates, malformed UTF-8). `escaped` tells whether a backslash occurred.
const char* skip_string(const char* p, const char* end, bool& escaped);

// `p` is at the first byte of a value (white space already skipped). Gives the
// position after the value, or nullptr when it is not valid JSON or opens more
// than `max_depth` arrays or objects inside one another. Numbers that nlohmann
// would read as an infinite double are refused, as nlohmann does.
const char* skip_value(const char* p, const char* end, std::size_t max_depth = SIZE_MAX);

// No real record nests deeper than this; a value that does is refused where
// outside JSON comes in, so that copying, writing or comparing a value (all
// recursive) can never run out of stack.
inline constexpr std::size_t MAX_NESTING = json_depth::MAX_NESTING;

// True when the JSON text opens more than `limit` arrays or objects inside one
// another. Only brackets outside strings count; the text need not be valid.
bool nested_deeper_than(std::string_view text, std::size_t limit = MAX_NESTING);

// The same for a value already built, walked without recursion.
bool nested_deeper_than(const Json& value, std::size_t limit = MAX_NESTING);

// The text of a string whose body (between the quotes) skip_string accepted.
std::string unescape(std::string_view body);

// The value of a text skip_value accepted, exactly as nlohmann would parse it:
// the same number types, later duplicate keys replacing earlier ones.
Json to_json(std::string_view valid);

}  // namespace vexo_cite::json_text
