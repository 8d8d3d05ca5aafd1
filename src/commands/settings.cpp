/*
 * Carries the page's reads and writes of single settings to the settings of this app's identifier,
 * and turns a refusal into a failure reply with its text.
 */
#include "commands/settings.hpp"

#include "vexo_signin/window_settings.hpp"

namespace scrivela::handlers {

namespace settings = vexo_signin::settings;

Reply get_setting(Context& context, const Args& args) {
  auto value = settings::window_get(context.shell.app.identifier, args.text(0));
  if (!value) return failure(std::move(value.error()));
  // Bytes that are not valid UTF-8 come out as U+FFFD; the default handler would throw.
  return JsonText{value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Reply set_setting(Context& context, const Args& args) {
  auto written = settings::window_set(context.shell.app.identifier, args.text(0), args.json(1));
  if (!written) return failure(std::move(written.error()));
  return ok_null();
}

}  // namespace scrivela::handlers
