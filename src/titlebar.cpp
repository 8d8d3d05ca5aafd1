// The caption commands whose answers come from the desktop.
#include <gtk/gtk.h>

#include "bodies.hpp"
#include "vexo_platform/caption.hpp"
#include "vexo_platform/controls.hpp"

namespace scrivela::bodies {

// On the main loop, where the toolkit's settings may be read; without a
// started toolkit the look comes from the environment alone.
Reply titlebar_appearance(Context&, const Args&) {
  return JsonText{vexo_platform::caption::appearance().to_json().dump()};
}

// Only another platform's caption needs the button's place; the four
// numbers are checked on the way in and nothing else happens.
Reply titlebar_set_max_button(Context&, const Args&) { return ok_null(); }

// Hands the calling window to the page-drawn caption: no frame from the
// window manager, rounded corners, a shadow and edge resizing from now on.
Reply titlebar_install(Context& context, const Args&) {
  auto* widget = static_cast<GtkWidget*>(context.caller.window);
  // The headless driver and a view not yet in a window give none.
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return failure("the calling window has no native window");
  vexo_platform::caption::install_controls(GTK_WINDOW(widget));
  return ok_null();
}

}  // namespace scrivela::bodies
