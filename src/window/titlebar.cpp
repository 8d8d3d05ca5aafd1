#include "window/titlebar.hpp"

#include <gtk/gtk.h>

#include "vexo_platform/caption_toolkit.hpp"
#include "vexo_platform/controls.hpp"

namespace scrivela::window {

// On the main loop, where the toolkit's settings may be read.
vexo_platform::caption::Appearance ToolkitTitlebar::appearance() { return vexo_platform::caption::appearance(); }

bool ToolkitTitlebar::install(const Caller& caller) {
  auto* widget = static_cast<GtkWidget*>(caller.window);
  // A view not yet in a window gives none.
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return false;
  vexo_platform::caption::install_controls(GTK_WINDOW(widget));
  return true;
}

}  // namespace scrivela::window
