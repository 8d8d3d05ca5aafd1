// The wait for a file dialog's one answer.
#include "core/dialogs.hpp"

#include "core/threads.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

void DialogCallback::operator()(const std::optional<std::filesystem::path>& chosen) {
  if (!channel_) return;
  std::optional<std::string> text;
  if (chosen) text = vexo_cite::unicode::lossy_utf8(chosen->native());
  // The waiting command may have gone already; the value is then nobody's.
  try {
    // A moved-from callback still gets here, since moving an optional leaves it engaged; its
    // promise has no state and the throw is caught.
    channel_->set_value(std::move(text));
  } catch (const std::future_error&) {
  }
  channel_.reset();
}

std::expected<std::optional<std::string>, std::string> ask_for_path(DialogService* service, const Dialog& dialog) {
  using Received = std::expected<std::optional<std::string>, std::string>;
  std::promise<std::optional<std::string>> channel;
  // Has to come before the move below, which leaves `channel` without a state.
  std::future<std::optional<std::string>> answer = channel.get_future();
  {
    // This scope ends the callback before the wait: with no service it still owns the promise, and
    // only its destruction breaks the promise and lets get() return.
    DialogCallback callback(std::move(channel));
    if (service) service->show(dialog, std::move(callback));
  }
  auto received = run_blocking<Received>([&]() -> Received {
    try {
      return answer.get();
    } catch (const std::future_error& failure) {
      if (failure.code() != std::future_errc::broken_promise) throw;
      return std::unexpected(std::string(CLOSED_CHANNEL));
    }
  });
  if (!received) return std::unexpected("Dialog task error: " + received.error());
  return std::move(*received);
}

}  // namespace scrivela
