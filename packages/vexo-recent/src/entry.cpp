/*
 * Converts a recent-documents entry to its log line and back, and formats the time it carries. One
 * key table drives both directions: writing walks it to emit the fields in order, reading walks it
 * to look them up by name. The functions touch no files and share no state that changes.
 */
#include "vexo_recent/entry.hpp"

#include <array>
#include <ctime>

#include "vexo_cite/json.hpp"

namespace vexo_recent {

namespace {

using vexo_cite::Json;

// The index pairs a key with the pointer arrays in `to_line` and `from_line` and with a bit in
// `seen`, so all of them must keep this order.
constexpr std::array<std::string_view, 4> KEYS = {"app", "path", "title", "opened"};

// A JSON string with the standard escapes only; text beyond ASCII stays UTF-8.
void append_string(std::string& out, const std::string& text) {
  // An indent of -1 keeps the text on one line; `replace` turns invalid UTF-8 into U+FFFD where
  // the default would throw.
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string to_line(const RecentEntry& entry) {
  const std::array<const std::string*, 4> values = {&entry.app, &entry.path, &entry.title, &entry.opened};
  std::string line = "{";
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    if (i > 0) line += ',';
    line += '"';
    line += KEYS[i];
    line += "\":";
    append_string(line, *values[i]);
  }
  line += "}\n";
  return line;
}

std::optional<RecentEntry> from_line(std::string_view line) {
  // The parsed object keeps only the last of two equal keys, so doubles are
  // caught while parsing.
  unsigned seen = 0;
  bool doubled = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the outer object, so a "path" key nested inside an ignored value does not count
    // as a double.
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < KEYS.size(); ++i)
        if (key == KEYS[i]) {
          if (seen & (1u << i)) doubled = true;
          seen |= 1u << i;
        }
    }
    return true;
  };
  // Without exceptions a torn or empty line parses to a discarded value, which the object test
  // below turns away.
  const Json root = Json::parse(line.begin(), line.end(), watch, /*allow_exceptions=*/false);
  if (!root.is_object() || doubled) return std::nullopt;
  RecentEntry entry;
  const std::array<std::string*, 4> into = {&entry.app, &entry.path, &entry.title, &entry.opened};
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    const auto member = root.find(KEYS[i]);
    if (member == root.end() || !member->is_string()) return std::nullopt;
    *into[i] = member->get<std::string>();
  }
  return entry;
}

std::string opened_text(std::chrono::system_clock::time_point when) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

}  // namespace vexo_recent
