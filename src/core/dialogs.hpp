#pragma once
// File dialogs as the commands see them: what a dialog shows, the service
// that shows it, and the wait for its one answer.
//
// Each call of a dialog command makes a one-slot channel: the callback handed
// to the service holds the sending end, the waiting command the receiving
// end. A service that cannot show its dialog drops the callback, which closes
// the channel, so every wait ends.
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace scrivela {

enum class DialogKind { folder, file, save };

// Names whose extension is one of `extensions` (given without the dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const FileFilter&) const = default;
};

// Everything a dialog is shown with: no starting folder, no parent window,
// at most one path in the answer.
struct Dialog {
  DialogKind kind = DialogKind::file;
  std::string title;
  std::optional<FileFilter> filter;
  std::optional<std::string> proposed_name;  // a save dialog's
  bool operator==(const Dialog&) const = default;
};

// The sending end of one dialog's channel. Move-only; the first call sends,
// and dropping it without a call closes the channel.
class DialogCallback {
 public:
  explicit DialogCallback(std::promise<std::optional<std::string>> channel) : channel_(std::move(channel)) {}
  DialogCallback(DialogCallback&&) = default;
  DialogCallback& operator=(DialogCallback&&) = default;

  // Sends the chosen path as text (bytes that are not UTF-8 as U+FFFD), or
  // nothing when the user cancelled. A second call does nothing.
  void operator()(const std::optional<std::filesystem::path>& chosen);

 private:
  std::optional<std::promise<std::optional<std::string>>> channel_;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Returns at once. The callback is called once the user has chosen or
  // cancelled, from any thread but the caller's, or dropped uncalled when the
  // dialog cannot be shown.
  virtual void show(const Dialog& dialog, DialogCallback callback) = 0;
};

inline constexpr std::string_view CLOSED_CHANNEL = "Dialog channel error: receiving on a closed channel";

// Shows the dialog through `service` and waits on the calling thread for its
// answer: the chosen path as text, or nothing when cancelled. The failure is
// CLOSED_CHANNEL when the callback was dropped (always, without a service),
// or "Dialog task error: {}" when the wait itself failed.
std::expected<std::optional<std::string>, std::string> ask_for_path(DialogService* service, const Dialog& dialog);

}  // namespace scrivela
