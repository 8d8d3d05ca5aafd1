#pragma once
// Compact JSON text written straight into a string: the form every answer
// reaches the page in. Only the quotation mark, the reverse solidus and
// control characters are escaped; text that is not valid UTF-8 gets U+FFFD,
// so writing never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexo_cite/json.hpp"

namespace scrivela::json_out {

void string(std::string& out, std::string_view text);
void optional_string(std::string& out, const std::optional<std::string>& text);
void unsigned_number(std::string& out, std::uint64_t number);
void boolean(std::string& out, bool flag);
void strings(std::string& out, std::span<const std::string> texts);
// Any JSON value, compact, members in the value's own order.
void value(std::string& out, const vexo_cite::Json& json);
void value(std::string& out, const nlohmann::ordered_json& json);
// `"name":` with the separating comma when it is not the object's first key.
void key(std::string& out, std::string_view name, bool first = false);
// Text that is JSON already, such as a fixed `,"name":`.
void raw(std::string& out, std::string_view text);

}  // namespace scrivela::json_out
