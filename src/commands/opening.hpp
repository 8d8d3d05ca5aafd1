#pragma once
// Opening a library: the default one, a folder chosen in a dialog, or the
// open library's folder again under an account library's id. Each is opened
// and summed up before it replaces the open library, so a failure leaves the
// library that was open in place.
#include <filesystem>
#include <string>

#include "core/dispatcher.hpp"

namespace scrivela {

// Why a library folder could not be opened or read, naming the folder
// ("{folder}: {reason}") unless the reason names it already.
std::string opening_failure(const std::filesystem::path& folder, std::string reason);

}  // namespace scrivela

namespace scrivela::handlers {

Reply open_default_library(Context& context, const Args& args);
Reply open_library_dialog(Context& context, const Args& args);
Reply use_library(Context& context, const Args& args);

}  // namespace scrivela::handlers
