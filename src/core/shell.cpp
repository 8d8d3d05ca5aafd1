/*
 * A failed lock or an empty `Open` becomes a failure reply, and `work` is then never called.
 */
#include "core/shell.hpp"

namespace scrivela {

Reply with_library(Shell& shell, const std::function<Reply(const vexo_cite::Library&)>& work) {
  auto open = shell.states.open.lock();
  if (!open) return failure(std::move(open.error()));
  if (!**open) return failure(std::string(NO_LIBRARY));
  return work(***open);
}

}  // namespace scrivela
