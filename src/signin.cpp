// The sign-in commands hold the loopback listener in `PendingSignIn` between
// "begin_sign_in" and "await_sign_in"; the wait itself holds no lock.
#include "signin_bodies.hpp"

#include "vexo_signin/listener.hpp"
#include "vexo_signin/window_settings.hpp"

namespace scrivela::bodies {

namespace settings = vexo_signin::settings;

// The port goes back as the answer; the listener stays behind in the shared slot, where
// await_sign_in picks it up. It is opened before the lock is taken, so a failed open leaves an
// earlier pending one in place.
Reply begin_sign_in(Context& context, const Args&) {
  auto listening = vexo_signin::open_listener();
  if (!listening) return failure(std::move(listening.error()));
  auto pending = context.shell.states.pending_sign_in.lock();
  if (!pending) return failure(std::move(pending.error()));  // the new listener closes here
  **pending = PendingListener(listening->listener.release());  // an older one closes
  return ok_count(listening->port);
}

Reply await_sign_in(Context& context, const Args&) {
  std::optional<PendingListener> taken;
  {
    // The swap empties the slot under the lock, so a second await finds nothing and fails. The
    // lock ends with this block, leaving begin and cancel free to take it during the wait.
    auto pending = context.shell.states.pending_sign_in.lock();
    if (!pending) return failure(std::move(pending.error()));
    taken.swap(**pending);
  }
  if (!taken) return failure("the sign-in was not started");
  vexo_signin::Listener listener(taken->release());
  // Failures come in two layers: the outer one from running the wait, the inner one from the wait
  // itself.
  auto waited = run_blocking<std::expected<vexo_signin::Callback, std::string>>(
      [&] { return vexo_signin::wait_for_callback(std::move(listener)); });
  if (!waited) return failure("the sign-in " + waited.error());
  if (!*waited) return failure(std::move(waited->error()));
  return JsonText{(*waited)->to_json().dump()};
}

// An empty slot also answers null, so cancelling twice or before a begin is no error.
Reply cancel_sign_in(Context& context, const Args&) {
  auto pending = context.shell.states.pending_sign_in.lock();
  if (!pending) return failure(std::move(pending.error()));
  (**pending).reset();
  return ok_null();
}

Reply get_setting(Context& context, const Args& args) {
  auto value = settings::window_get(context.shell.app.identifier, args.text(0));
  if (!value) return failure(std::move(value.error()));
  // Bad UTF-8 in a stored string comes out as U+FFFD; the default handler of dump would throw
  // instead.
  return JsonText{value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Reply set_setting(Context& context, const Args& args) {
  auto written = settings::window_set(context.shell.app.identifier, args.text(0), args.json(1));
  if (!written) return failure(std::move(written.error()));
  return ok_null();
}

Reply open_in_browser(Context&, const Args& args) {
  auto opened = settings::open_in_browser(args.text(0));
  if (!opened) return failure(std::move(opened.error()));
  return ok_null();
}

}  // namespace scrivela::bodies
