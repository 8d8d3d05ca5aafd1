#pragma once
// Opening a library: the default one, a folder chosen in a dialog, or the
// open library's folder again under an account library's id. Each is opened
// and summed up before it replaces the open library, so a failure leaves the
// library that was open in place.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply open_default_library(Context& context, const Args& args);
Reply open_library_dialog(Context& context, const Args& args);
Reply use_library(Context& context, const Args& args);

}  // namespace scrivela::handlers
