#include "vexo_platform/decorations.hpp"

#include <cstdlib>

#include "vexo_platform/caption.hpp"

namespace vexo_platform {

void prefer_server_side_decorations() {
  // Any value counts as set, the empty one too: someone chose.
  if (std::getenv("GDK_BACKEND") != nullptr) return;
  if (std::getenv("WAYLAND_DISPLAY") == nullptr || std::getenv("DISPLAY") == nullptr) return;
  // GNOME, Unity and Pantheon round their own captions; they are the desktops
  // the caption module gives the larger corner radius.
  if (caption::corner_radius() == caption::corner_radius_for("GNOME")) return;
  ::setenv("GDK_BACKEND", "x11", 1);
}

}  // namespace vexo_platform
