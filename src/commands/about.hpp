#pragma once
// The About record: the build facts of the running program.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply about_info(Context& context, const Args& args);

}  // namespace scrivela::handlers
