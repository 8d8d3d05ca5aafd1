#include "sync_bodies.hpp"

#include "scrivela/local_only.hpp"

namespace scrivela::bodies {

Reply library_syncs(Context& context, const Args&) { return scrivela::library_syncs(context.shell); }

Reply set_library_syncs(Context& context, const Args& args) {
  return scrivela::set_library_syncs(context.shell, args.flag(0));
}

}  // namespace scrivela::bodies
