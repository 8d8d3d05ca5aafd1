// The account commands run their call off the command threads: the network
// wait never holds a lock or a managed state.
#include "account_bodies.hpp"

#include "vexo_signin/account.hpp"

namespace scrivela::bodies {
namespace {

namespace account = vexo_signin::account;
namespace settings = vexo_signin::settings;

// Resolves the settings path, then runs the call as a blocking task.
template <class T>
Reply blocking(Context& context, const std::function<std::expected<T, std::string>(const std::filesystem::path&,
                                                                                   vexo_signin::SecretStore&)>& call,
               const std::function<Reply(const T&)>& answer) {
  // The task captures by reference, so it has to end before this function returns. Errors from the
  // path lookup and from the call share the inner expected; the outer one belongs to running the
  // task.
  auto done = run_blocking<std::expected<T, std::string>>([&]() -> std::expected<T, std::string> {
    auto path = settings::settings_path(context.shell.app.identifier);
    if (!path) return std::unexpected(path.error());
    // The store lives only as long as this task, so a call must not keep the reference it is
    // given.
    auto store = vexo_signin::desktop_secret_store();
    return call(*path, *store);
  });
  // The outer result is tested first, because reading the inner one is only valid once the task
  // has delivered it.
  if (!done) return failure(std::move(done.error()));
  if (!*done) return failure(std::move(done->error()));
  return answer(**done);
}

// An empty success value: answer takes a const T&, which cannot be formed for void, so calls
// without a result use this type.
struct Nothing {};

Reply reply_of(const account::Reply& reply) { return JsonText{reply.to_json().dump()}; }
Reply null_of(const Nothing&) { return ok_null(); }

}  // namespace

Reply account_exchange(Context& context, const Args& args) {
  const std::string& code = args.text(0);
  const std::string& verifier = args.text(1);
  return blocking<Nothing>(
      context,
      [&](const std::filesystem::path& path, vexo_signin::SecretStore& store) -> std::expected<Nothing, std::string> {
        // Only the outcome matters here. An error is passed on as it is, and success becomes a
        // null reply through null_of.
        auto exchanged = account::exchange_at(path, code, verifier, store);
        if (!exchanged) return std::unexpected(exchanged.error());
        return Nothing{};
      },
      null_of);
}

Reply account_whoami(Context& context, const Args&) {
  // The lambda is generic because the std::function parameter of blocking already fixes both
  // argument types.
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
        // SIGN_OUT_WAIT is handed over explicitly, and an error from the call reaches the page as
        // a failure.
        auto signed_out = account::sign_out_at(path, account::SIGN_OUT_WAIT, store);
        if (!signed_out) return std::unexpected(signed_out.error());
        return Nothing{};
      },
      null_of);
}

}  // namespace scrivela::bodies
