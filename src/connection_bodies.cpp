// Both Writer-extension commands run the tool on their own thread, so the
// window stays responsive however long LibreOffice takes.
#include "connection_bodies.hpp"

#include "scrivela/connection.hpp"
#include "scrivela/writer_extension.hpp"

namespace scrivela::bodies {

Reply connection_at_login(Context&, const Args&) { return ok_flag(connection::is_enabled()); }

Reply set_connection_at_login(Context&, const Args& args) {
  auto state = connection::set_enabled(args.flag(0));
  if (!state) return failure(std::move(state.error()));
  return ok_flag(*state);
}

Reply writer_extension_installed(Context&, const Args&) {
  auto answer = run_blocking<std::optional<bool>>([] { return writer_extension::installed(); });
  if (!answer || !*answer) return ok_null();
  return ok_flag(**answer);
}

Reply install_writer_extension(Context&, const Args&) {
  auto answer =
      run_blocking<std::expected<std::string, std::string>>([] { return writer_extension::install(); });
  if (!answer) return failure(std::move(answer.error()));
  if (!*answer) return failure(std::move(answer->error()));
  return ok_text(**answer);
}

}  // namespace scrivela::bodies
