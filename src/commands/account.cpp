// The account calls and the wait for the browser run off the command thread
// and never hold a lock or a shared state while they wait; the loopback
// listener waits in `PendingSignIn` between "begin_sign_in" and
// "await_sign_in".
#include "commands/account.hpp"

#include "vexo_signin/account.hpp"
#include "vexo_signin/listener.hpp"
#include "vexo_signin/window_settings.hpp"

namespace scrivela::handlers {

namespace account = vexo_signin::account;
namespace settings = vexo_signin::settings;

namespace {

// Resolves the settings path, then runs the call as a blocking task.
template <class T>
Reply blocking(Context& context, const std::function<std::expected<T, std::string>(const std::filesystem::path&,
                                                                                   vexo_signin::SecretStore&)>& call,
               const std::function<Reply(const T&)>& answer) {
  // Everything the call needs is made inside the task, so the path lookup and the secret store
  // also stay off the calling thread. The captures are references, so the task must finish before
  // this function returns.
  auto done = run_blocking<std::expected<T, std::string>>([&]() -> std::expected<T, std::string> {
    auto path = settings::settings_path(context.shell.app.identifier);
    if (!path) return std::unexpected(path.error());
    auto store = vexo_signin::desktop_secret_store();
    return call(*path, *store);
  });
  // Two layers of failure: the task itself did not complete, or it completed and the call reported
  // an error. The inner layer exists only when the outer one succeeded.
  if (!done) return failure(std::move(done.error()));
  if (!*done) return failure(std::move(done->error()));
  return answer(**done);
}

// Lets calls that succeed without a value go through the same template, since a const reference to
// void is not a type.
struct Nothing {};

Reply reply_of(const account::Reply& reply) { return JsonText{reply.to_json().dump()}; }
Reply null_of(const Nothing&) { return ok_null(); }

}  // namespace

Reply open_in_browser(Context&, const Args& args) {
  auto opened = settings::open_in_browser(args.text(0));
  if (!opened) return failure(std::move(opened.error()));
  return ok_null();
}

// The listener is opened before the lock is taken, so the lock is held only for the exchange. If
// opening fails, an older pending listener stays as it was.
Reply begin_sign_in(Context& context, const Args&) {
  auto listening = vexo_signin::open_listener();
  if (!listening) return failure(std::move(listening.error()));
  auto pending = context.shell.states.pending_sign_in.lock();
  if (!pending) return failure(std::move(pending.error()));  // the new listener closes here
  **pending = PendingListener(listening->listener.release());  // an older one closes
  // Releasing the listener gives up only its handle; the port is a separate member and can still
  // be read.
  return ok_count(listening->port);
}

// Takes the listener out of the shared slot, then waits for the browser with the slot unlocked.
// Each listener can be awaited once: a second call without a new begin_sign_in finds the slot
// empty and fails.
Reply await_sign_in(Context& context, const Args&) {
  std::optional<PendingListener> taken;
  {
    auto pending = context.shell.states.pending_sign_in.lock();
    if (!pending) return failure(std::move(pending.error()));
    // Swapping with an empty optional takes the listener and clears the slot in one step under the
    // lock.
    taken.swap(**pending);
  }
  if (!taken) return failure("the sign-in was not started");
  // Ownership passes from the pending wrapper to this object, so the handle has one owner at a
  // time.
  vexo_signin::Listener listener(taken->release());
  auto waited = run_blocking<std::expected<vexo_signin::Callback, std::string>>(
      [&] { return vexo_signin::wait_for_callback(std::move(listener)); });
  // The task's error is worded to continue this prefix, whereas an error from the wait itself is
  // passed on unchanged.
  if (!waited) return failure("the sign-in " + waited.error());
  if (!*waited) return failure(std::move(waited->error()));
  return JsonText{(*waited)->to_json().dump()};
}

// Drops a listener still waiting in the slot. An empty slot is no error, so the page can call this
// at any time.
Reply cancel_sign_in(Context& context, const Args&) {
  auto pending = context.shell.states.pending_sign_in.lock();
  if (!pending) return failure(std::move(pending.error()));
  (**pending).reset();
  return ok_null();
}

Reply account_exchange(Context& context, const Args& args) {
  const std::string& code = args.text(0);
  const std::string& verifier = args.text(1);
  return blocking<Nothing>(
      context,
      [&](const std::filesystem::path& path, vexo_signin::SecretStore& store) -> std::expected<Nothing, std::string> {
        // The code and verifier are references into args, which outlives the task because this
        // function returns only after blocking does.
        auto exchanged = account::exchange_at(path, code, verifier, store);
        if (!exchanged) return std::unexpected(exchanged.error());
        return Nothing{};
      },
      null_of);
}

Reply account_whoami(Context& context, const Args&) {
  // Unlike the exchange, this call returns a value, which reply_of serialises to JSON text.
  return blocking<account::Reply>(
      context, [](const auto& path, auto& store) { return account::whoami_at(path, store); }, reply_of);
}

Reply account_destinations(Context& context, const Args&) {
  return blocking<account::Reply>(
      context, [](const auto& path, auto& store) { return account::destinations_at(path, store); }, reply_of);
}

Reply account_sign_out(Context& context, const Args&) {
  return blocking<Nothing>(
      context,
      [](const std::filesystem::path& path, vexo_signin::SecretStore& store) -> std::expected<Nothing, std::string> {
        // The error is copied into the result type of the task, because the expected types of the
        // two calls may differ.
        auto signed_out = account::sign_out_at(path, account::SIGN_OUT_WAIT, store);
        if (!signed_out) return std::unexpected(signed_out.error());
        return Nothing{};
      },
      null_of);
}

}  // namespace scrivela::handlers
