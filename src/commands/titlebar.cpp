#include "commands/titlebar.hpp"

namespace scrivela::handlers {

// Without a window the look is the environment's alone.
Reply titlebar_appearance(Context& context, const Args&) {
  WindowTitlebar* window = context.shell.titlebar;
  const auto look = window ? window->appearance() : vexo_platform::caption::desktop_appearance();
  return JsonText{look.to_json().dump()};
}

// The headless driver and a view not yet in a window give no native window.
Reply titlebar_install(Context& context, const Args&) {
  WindowTitlebar* window = context.shell.titlebar;
  if (!window || !window->install(context.caller)) return failure(std::string(NO_NATIVE_WINDOW));
  return ok_null();
}

Reply titlebar_default(Context&, const Args&) { return ok_flag(true); }

Reply titlebar_max_hovered(Context&, const Args&) { return ok_flag(false); }

// Only another platform's caption needs the button's place; the four
// numbers are checked on the way in and nothing else happens.
Reply titlebar_set_max_button(Context&, const Args&) { return ok_null(); }

}  // namespace scrivela::handlers
