#pragma once
// Citation styles: the styles offered, and works formatted in one of them.
#include "core/dispatcher.hpp"

namespace scrivela::handlers {

Reply list_styles(Context& context, const Args& args);
Reply format_citations(Context& context, const Args& args);

}  // namespace scrivela::handlers
