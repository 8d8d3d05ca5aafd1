#pragma once
// The reading rules of a log line applied with nlohmann's parser alone: the
// oracle the quick line reader is checked against. (Entry::parse_line itself
// tries the quick reader first, so it cannot be the oracle.)
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "vexo_cite/entry.hpp"

namespace vexo_cite::checks {

// Arrays and objects inside one another, the value itself counting as one.
inline std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const Json& item : value) deepest = std::max(deepest, depth_of(item));
  return value.is_structured() ? deepest + 1 : 0;
}

// The reading rules of a line; a line nested deeper than 512 is refused.
inline std::optional<Entry> nlohmann_line(std::string_view line) {
  static constexpr std::array<std::string_view, 6> SIX = {"hlc", "entity", "id", "field", "value", "schema"};
  auto index_of = [](std::string_view key) {
    for (std::size_t i = 0; i < SIX.size(); ++i)
      if (SIX[i] == key) return static_cast<int>(i);
    return -1;
  };
  unsigned seen = 0;
  bool doubled = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const int i = index_of(parsed.get_ref<const std::string&>());
      if (i >= 0) {
        doubled = doubled || (seen & (1u << i));
        seen |= 1u << i;
      }
    }
    return true;
  };
  // nlohmann stops reading at a NUL byte and passes over a byte order mark; a
  // log line is one object and nothing else, white space around it aside.
  if (line.find('\0') != std::string_view::npos || line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json root;
  try {
    root = Json::parse(line.begin(), line.end(), watch);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!root.is_object() || doubled || seen != 63 || depth_of(root) > 512) return std::nullopt;
  const Json &hlc = root["hlc"], &entity = root["entity"], &id = root["id"], &field = root["field"],
             &schema = root["schema"];
  if (!hlc.is_string() || !entity.is_string() || !id.is_string() || !field.is_string()) return std::nullopt;
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > 0xFFFFFFFFULL) return std::nullopt;
  auto stamp = Hlc::parse(hlc.get<std::string>());
  if (!stamp) return std::nullopt;
  Entry e = Entry::make(*stamp, Entity::from_name(entity.get<std::string>()), id.get<std::string>(),
                        field.get<std::string>(), root["value"]);
  e.schema = static_cast<std::uint32_t>(schema.get<std::uint64_t>());
  for (auto& [key, value] : root.items())
    if (index_of(key) < 0) e.extra.emplace(key, value);
  return e;
}

}  // namespace vexo_cite::checks
