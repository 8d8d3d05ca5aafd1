/*
 * Passes the sync commands from the dispatcher to the functions that do the work, handing them the
 * shell; the sync itself also gets the desktop's secret store, fetched at each call.
 */
#include "sync_bodies.hpp"

#include "scrivela/local_only.hpp"
#include "scrivela/sync_command.hpp"

namespace scrivela::bodies {

Reply library_syncs(Context& context, const Args&) { return scrivela::library_syncs(context.shell); }

Reply set_library_syncs(Context& context, const Args& args) {
  return scrivela::set_library_syncs(context.shell, args.flag(0));
}

Reply sync_now(Context& context, const Args&) {
  auto store = vexo_signin::desktop_secret_store();
  auto result = scrivela::sync_now(context.shell, *store);
  if (!result) return failure(std::move(result.error()));
  return ok_record(*result);
}

}  // namespace scrivela::bodies
