#pragma once
// The caption's look with what GTK adds when the toolkit runs on the calling
// thread: its decoration layout and the icon theme's window-button icons.
#include <functional>
#include <optional>
#include <string>

#include "vexo_platform/caption.hpp"

namespace vexo_platform::caption {

// PNG bytes of a theme icon at 32 px; none when it cannot be loaded or encoded.
using IconPng = std::function<std::optional<std::string>(const char* icon_name)>;
// The default icon theme's icon, forced to 32 px.
std::optional<std::string> theme_icon_png(const char* icon_name);

// The desktop's look, and the toolkit's part when the toolkit was started on
// the calling thread.
Appearance appearance();
// The same with another icon source (tests: themes that lack an icon GTK
// itself carries).
Appearance appearance(const IconPng& icon_png);

}  // namespace vexo_platform::caption
