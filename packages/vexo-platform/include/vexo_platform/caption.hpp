#pragma once
// How the desktop draws window captions, so that a caption the page draws
// looks like its neighbours: the button glyph family, the buttons' sides, the
// theme's window-button icons and the corner curve. Nothing is cached: every
// call reads the environment, the toolkit and the KWin file afresh. This part
// needs no toolkit; what GTK adds is in caption_toolkit.hpp.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexo_platform::caption {

struct Appearance {
  std::string_view platform = "linux";
  std::string_view style = "adwaita";  // "breeze" on KDE
  // Left button names, ":", right button names, each side joined by ",".
  std::string layout = ":minimize,maximize,close";
  // "close", "maximise", "minimise", "restore" -> "data:image/png;base64,...".
  std::map<std::string, std::string, std::less<>> icons;
  std::uint8_t corner_radius = 8;

  // {"platform","style","layout","icons","cornerRadius"} in that order.
  nlohmann::ordered_json to_json() const;
};

// 12 when a component of the desktop text is GNOME, Unity or Pantheon (ASCII
// case ignored), else 8.
std::uint8_t corner_radius_for(std::string_view desktop);
// The same for XDG_CURRENT_DESKTOP (unset or not UTF-8: the empty text).
std::uint8_t corner_radius();

// What a toolkit running on the calling thread adds to the look: its
// decoration layout and the theme's button icons (caption_toolkit.hpp).
using ToolkitLook = std::function<void(Appearance&)>;

// The look the environment and the KWin file give, with what `toolkit` adds
// when given: on KDE the KWin file's layout wins over the toolkit's, and a
// desktop whose name contains "vexo" has no buttons.
Appearance desktop_appearance(const ToolkitLook& toolkit = {});

// The button layout a kwinrc text gives; none when its decoration section
// names neither side.
std::optional<std::string> kwin_layout(std::string_view kwinrc);

}  // namespace vexo_platform::caption
