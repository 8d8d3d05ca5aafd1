#pragma once
// Signing in through the browser, and what the page may do with the settings
// file and the browser.
#include "scrivela/dispatcher.hpp"

namespace scrivela::bodies {

Reply begin_sign_in(Context& context, const Args& args);
Reply await_sign_in(Context& context, const Args& args);
Reply cancel_sign_in(Context& context, const Args& args);

Reply get_setting(Context& context, const Args& args);
Reply set_setting(Context& context, const Args& args);
Reply open_in_browser(Context& context, const Args& args);

}  // namespace scrivela::bodies
