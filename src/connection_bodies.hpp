#pragma once
// The login item and the Writer extension's installer.
#include "scrivela/dispatcher.hpp"

namespace scrivela::bodies {

Reply connection_at_login(Context& context, const Args& args);
Reply set_connection_at_login(Context& context, const Args& args);
Reply writer_extension_installed(Context& context, const Args& args);
Reply install_writer_extension(Context& context, const Args& args);

}  // namespace scrivela::bodies
