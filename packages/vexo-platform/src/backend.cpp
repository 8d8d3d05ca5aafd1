#include "vexo_platform/backend.hpp"

#include <gdk/gdk.h>

#include <string_view>

namespace vexo_platform::backend {
namespace {
// Only the toolkit's thread asks, so a plain counter does.
int pretending = 0;
}  // namespace

bool is_x11(GdkDisplay* display) {
  if (display == nullptr || pretending > 0) return false;
  return std::string_view(G_OBJECT_TYPE_NAME(display)).find("X11") != std::string_view::npos;
}

AsIfNotX11::AsIfNotX11() { ++pretending; }
AsIfNotX11::~AsIfNotX11() { --pretending; }

}  // namespace vexo_platform::backend
