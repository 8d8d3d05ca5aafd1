#pragma once
// Whether the open library syncs, and the sync itself.
#include "scrivela/dispatcher.hpp"

namespace scrivela::bodies {

Reply library_syncs(Context& context, const Args& args);
Reply set_library_syncs(Context& context, const Args& args);
Reply sync_now(Context& context, const Args& args);

}  // namespace scrivela::bodies
