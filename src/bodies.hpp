#pragma once
// The bodies of the command table, grouped by what they work on.
#include "scrivela/dispatcher.hpp"

namespace scrivela::bodies {

// Commands whose work comes later: they answer "{name} is not available yet";
// the second kind first checks, like every library command, that one is open.
Reply later(Context& context, const Args& args);
Reply later_with_library(Context& context, const Args& args);

// Opening a library and reading it.
Reply open_default_library(Context& context, const Args& args);
Reply use_library(Context& context, const Args& args);
Reply list_works(Context& context, const Args& args);
Reply list_trash(Context& context, const Args& args);
Reply work_detail(Context& context, const Args& args);

// The window's caption.
Reply titlebar_default(Context& context, const Args& args);
Reply titlebar_max_hovered(Context& context, const Args& args);
Reply titlebar_appearance(Context& context, const Args& args);
Reply titlebar_set_max_button(Context& context, const Args& args);

}  // namespace scrivela::bodies
