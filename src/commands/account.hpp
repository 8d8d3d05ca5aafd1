#pragma once
// Signing in through the system browser and the account calls: the browser
// sent to the account site, the loopback listener that waits for its
// redirect, the code traded for the token, and who is signed in.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply open_in_browser(Context& context, const Args& args);
Reply begin_sign_in(Context& context, const Args& args);
Reply await_sign_in(Context& context, const Args& args);
Reply cancel_sign_in(Context& context, const Args& args);
Reply account_exchange(Context& context, const Args& args);
Reply account_whoami(Context& context, const Args& args);
Reply account_destinations(Context& context, const Args& args);
Reply account_sign_out(Context& context, const Args& args);

}  // namespace scrivela::handlers
