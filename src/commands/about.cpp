/*
 * Answers the About request with JSON text built from a fixed name and the two versions held by
 * the running app.
 */
#include "commands/about.hpp"

#include "vexo_about/about.hpp"

namespace scrivela::handlers {

Reply about_info(Context& context, const Args&) {
  const App& app = context.shell.app;
  return JsonText{vexo_about::json_text(vexo_about::about("Rovo", app.version, app.shell_version))};
}

}  // namespace scrivela::handlers
