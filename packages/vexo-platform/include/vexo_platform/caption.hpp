#pragma once
// How the desktop draws window captions, so that a caption the page draws
// looks like its neighbours: the button glyph family, the buttons' sides, the
// theme's window-button icons and the corner curve. Nothing is cached: every
// call reads the environment, the toolkit and the KWin file afresh.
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

// PNG bytes of a theme icon at 32 px; none when it cannot be loaded or encoded.
using IconPng = std::function<std::optional<std::string>(const char* icon_name)>;
// The default icon theme's icon, forced to 32 px.
std::optional<std::string> theme_icon_png(const char* icon_name);

Appearance appearance();
// The same with another icon source (tests: themes that lack an icon GTK
// itself carries).
Appearance appearance(const IconPng& icon_png);

// The button layout a kwinrc text gives; none when its decoration section
// names neither side.
std::optional<std::string> kwin_layout(std::string_view kwinrc);

}  // namespace vexo_platform::caption
