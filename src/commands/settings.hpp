#pragma once
// The few keys of the settings file the page may read and write; the file is
// read afresh on every call and written whole on every change.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply get_setting(Context& context, const Args& args);
Reply set_setting(Context& context, const Args& args);

}  // namespace scrivela::handlers
