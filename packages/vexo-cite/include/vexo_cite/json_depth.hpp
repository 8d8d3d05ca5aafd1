#pragma once
// How deep outside JSON may nest. Copying, writing and comparing a value are
// recursive, so a value nested deeper than any real one is refused as text,
// before it is built.
#include <cstddef>
#include <string_view>

namespace vexo_cite::json_depth {

// No real record or argument nests deeper than this.
inline constexpr std::size_t MAX_NESTING = 512;

// True when the JSON text opens more than `limit` arrays or objects inside one
// another. Only brackets outside strings count; the text need not be valid.
bool nested_deeper_than(std::string_view text, std::size_t limit = MAX_NESTING);

}  // namespace vexo_cite::json_depth
