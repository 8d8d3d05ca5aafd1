#pragma once
// Reading a JSON object in which some members must occur exactly once. The
// DOM keeps the last of two equal keys, so the parse itself watches the
// top-level keys for a doubled one.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vexo_cite/json.hpp"

namespace vexo_cite::json_object {

// The object, or the reader's error: a parse error, "{what} is a JSON object,
// not {type}", "duplicate field `{key}`" or "missing field `{key}`" (the first
// missing one in the order given). At most 32 keys.
std::expected<Json, std::string> parse_with_keys(std::string_view text, std::span<const std::string_view> once,
                                                 std::string_view what);

}  // namespace vexo_cite::json_object
