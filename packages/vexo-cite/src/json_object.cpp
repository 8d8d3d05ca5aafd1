/*
 * Parses the text once while a parser callback notes repeats of the required keys, then checks the
 * finished root for its type, a repeat and a missing key, in that order.
 */
#include "json_object.hpp"

#include <cstdint>

namespace vexo_cite::json_object {

std::expected<Json, std::string> parse_with_keys(std::string_view text, std::span<const std::string_view> once,
                                                 std::string_view what) {
  std::uint32_t seen = 0;
  std::string doubled;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && doubled.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < once.size(); ++i)
        if (key == once[i]) {
          // For i = 2 the bit is 4: the first sighting sets it, a second finds it set and names
          // the key.
          if (seen & (1u << i)) doubled = key;
          seen |= 1u << i;
        }
    }
    // False would discard what was just parsed.
    return true;
  };
  Json root;
  try {
    root = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!root.is_object()) return std::unexpected(std::string(what) + " is a JSON object, not " + root.type_name());
  if (!doubled.empty()) return std::unexpected("duplicate field `" + doubled + "`");
  // A member whose value is null counts as present.
  for (std::string_view key : once)
    if (!root.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  return root;
}

}  // namespace vexo_cite::json_object
