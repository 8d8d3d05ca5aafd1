// The caption commands whose answers come from the desktop.
#include "bodies.hpp"
#include "vexo_platform/caption.hpp"

namespace scrivela::bodies {

// On the main loop, where the toolkit's settings may be read; without a
// started toolkit the look comes from the environment alone.
Reply titlebar_appearance(Context&, const Args&) {
  return JsonText{vexo_platform::caption::appearance().to_json().dump()};
}

// Only another platform's caption needs the button's place; the four
// numbers are checked on the way in and nothing else happens.
Reply titlebar_set_max_button(Context&, const Args&) { return ok_null(); }

}  // namespace scrivela::bodies
