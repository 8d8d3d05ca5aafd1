#pragma once
// The account commands: each hands one account call to a blocking task and
// answers what it gives.
#include "scrivela/dispatcher.hpp"

namespace scrivela::bodies {

Reply account_exchange(Context& context, const Args& args);
Reply account_whoami(Context& context, const Args& args);
Reply account_destinations(Context& context, const Args& args);
Reply account_sign_out(Context& context, const Args& args);

}  // namespace scrivela::bodies
