#pragma once
// The program's own scheme on a web context: every request answered from the
// compiled-in page files, HTML pages with their policy header.
#include <webkit2/webkit2.h>

namespace scrivela::pages {

// Registers the scheme on `context` and marks it secure (the page needs
// digests and the clipboard). Once per context.
void register_scheme(WebKitWebContext* context);

}  // namespace scrivela::pages
