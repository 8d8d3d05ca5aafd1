#pragma once
// Attachments: a work's files, attaching one chosen in a dialog, opening one
// with the desktop's handler, and detaching it.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply list_attachments(Context& context, const Args& args);
Reply attach_file_dialog(Context& context, const Args& args);
Reply open_attachment(Context& context, const Args& args);
Reply detach_attachment(Context& context, const Args& args);

}  // namespace scrivela::handlers
