/*
 * Works out the caption's look from the environment, the toolkit and KWin's settings file.
 * desktop_appearance starts from the Appearance defaults and lets each later source overwrite the
 * earlier ones: the desktop name, then the toolkit callback, then kwinrc on KDE, and last a
 * desktop name holding "vexo", which empties the layout. Nothing is cached, so the environment and
 * the file are read again on each call.
 */
#include "vexo_platform/caption.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "vexo_cite/unicode.hpp"

namespace vexo_platform::caption {
namespace {

namespace unicode = vexo_cite::unicode;

// Unset or non-UTF-8 text becomes an empty string, which components() turns into one empty part,
// so no desktop matches.
std::string desktop_text() {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  if (value == nullptr || !unicode::is_utf8(value)) return {};
  return value;
}

// Cut at every ":"; empty components are kept (and match nothing).
std::vector<std::string> components(std::string_view desktop) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = desktop.find(':', start);
    // For the last part colon is npos; the count is then still larger than what is left, and
    // substr stops at the end of the text.
    parts.emplace_back(desktop.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts;
}

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_kde(const std::vector<std::string>& parts) {
  for (const std::string& part : parts)
    if (ascii_lower(part) == "kde") return true;
  return false;
}

// Letters other than I, A and X are dropped and the order is kept: "XIA" gives
// "close,minimize,maximize", "M" gives an empty string.
std::string button_names(std::string_view letters) {
  std::string names;
  for (char c : letters) {
    const char* name = c == 'I' ? "minimize" : c == 'A' ? "maximize" : c == 'X' ? "close" : nullptr;
    if (name == nullptr) continue;
    if (!names.empty()) names += ',';
    names += name;
  }
  return names;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Only for KDE and only when HOME is set, even beside XDG_CONFIG_HOME.
std::optional<std::string> kwin_file_layout() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder = config != nullptr ? std::string(config) : std::string(home) + "/.config";
  std::string path = folder.empty() ? std::string("kwinrc") : folder + "/kwinrc";
  std::optional<std::string> text = read_text(path);
  if (!text || !unicode::is_utf8(*text)) return std::nullopt;
  return kwin_layout(*text);
}

}  // namespace

nlohmann::ordered_json Appearance::to_json() const {
  nlohmann::ordered_json icon_object = nlohmann::ordered_json::object();
  for (const auto& [key, url] : icons) icon_object[key] = url;
  nlohmann::ordered_json out;
  out["platform"] = platform;
  out["style"] = style;
  out["layout"] = layout;
  out["icons"] = std::move(icon_object);
  out["cornerRadius"] = corner_radius;
  return out;
}

std::uint8_t corner_radius_for(std::string_view desktop) {
  for (const std::string& part : components(desktop)) {
    std::string upper = ascii_upper(part);
    // A whole part has to match, in any letter case: "ubuntu:GNOME" gives 12 through its second
    // part, "KDE" gives 8.
    if (upper == "GNOME" || upper == "UNITY" || upper == "PANTHEON") return 12;
  }
  return 8;
}

std::uint8_t corner_radius() { return corner_radius_for(desktop_text()); }

// The last value of a repeated key wins, and a key that is present but empty leaves its side
// without buttons. With only "ButtonsOnLeft=X" in the section, the right side takes its default
// and the result is "close:minimize,maximize,close".
std::optional<std::string> kwin_layout(std::string_view kwinrc) {
  constexpr std::string_view SECTION = "[org.kde.kdecoration2]";
  constexpr std::string_view LEFT = "ButtonsOnLeft=";
  constexpr std::string_view RIGHT = "ButtonsOnRight=";
  std::optional<std::string> left;
  std::optional<std::string> right;
  bool inside = false;
  std::size_t start = 0;
  // Text that ends in a newline brings start to exactly size(), which reads one more, empty line
  // and then leaves at the break.
  while (start <= kwinrc.size()) {
    std::size_t end = kwinrc.find('\n', start);
    std::string_view line = kwinrc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    line = unicode::trim(line);
    if (!line.empty()) {
      if (line.starts_with('[')) {
        inside = line == SECTION;
      } else if (inside && line.starts_with(LEFT)) {
        left = std::string(line.substr(LEFT.size()));
      } else if (inside && line.starts_with(RIGHT)) {
        right = std::string(line.substr(RIGHT.size()));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!left && !right) return std::nullopt;
  return button_names(left.value_or("M")) + ":" + button_names(right.value_or("IAX"));
}

Appearance desktop_appearance(const ToolkitLook& toolkit) {
  const std::string desktop = desktop_text();
  const std::vector<std::string> parts = components(desktop);
  Appearance look;
  const bool kde = is_kde(parts);
  if (kde) look.style = "breeze";
  look.corner_radius = corner_radius_for(desktop);
  if (toolkit) toolkit(look);
  if (kde) {
    // kwinrc replaces the toolkit's layout only when it names at least one side; otherwise the
    // toolkit's stays.
    if (std::optional<std::string> layout = kwin_file_layout()) look.layout = std::move(*layout);
  }
  for (const std::string& part : parts) {
    if (ascii_lower(part).find("vexo") != std::string::npos) look.layout.clear();
  }
  return look;
}

}  // namespace vexo_platform::caption
