#pragma once
// The page's way to the program: one global object injected into the top
// frame, whose calls arrive here as script messages with a reply. Commands go
// to the dispatcher; the window's own operations are done here, on the main
// thread. Only the program's own page is answered.
#include <string_view>

#include "core/dispatcher.hpp"
#include "window/configuration.hpp"
#include "window/window.hpp"

namespace scrivela::window::bridge {

// The text every call from another page gets; nothing runs for it.
inline constexpr std::string_view REFUSED = "Only Scrivela's own page may call the program";

// True for an address of the program's own page files.
bool is_own_page(std::string_view uri);

// Installs the global object, the message handler, the window's events and
// the navigation rules. Before the page loads.
void attach(const Window& window, Dispatcher& dispatcher);

// Loads the window's page.
void load_page(const Window& window, const Configuration& configuration);

}  // namespace scrivela::window::bridge
