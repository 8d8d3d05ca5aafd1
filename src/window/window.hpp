#pragma once
// The one window "main": a plain toplevel holding the web view, which shows
// the page from the program's own scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/dispatcher.hpp"
#include "window/configuration.hpp"

namespace scrivela::window {

struct Window {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Registers the scheme, makes the window and starts loading the page. The
// window's end quits the main loop. Call on the toolkit's thread, once.
Window open(const Configuration& configuration, const App& app, Dispatcher& dispatcher);

}  // namespace scrivela::window
