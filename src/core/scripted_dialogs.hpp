#pragma once
// A dialog service that shows nothing: each dialog is announced as one line,
// {"dialog_shown":{"n":1,"kind":"file","title":..,"filter":{..}|null,"name":..|null}},
// and waits for an order that answers it:
//   {"answer":"/path"}    the path, as UTF-8 text
//   {"answer_hex":"2f.."} the path's raw bytes
//   {"answer":null}       cancelled
//   {"drop":true}         the callback dropped uncalled
// each with an optional "n" naming the dialog; without it the oldest waiting
// dialog is answered. The headless driver and test builds of the window use it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/dialogs.hpp"
#include "vexo_cite/json.hpp"

namespace scrivela {

// What an order tells a waiting dialog.
struct DialogOrder {
  enum class Act { choose, cancel, drop };
  Act act = Act::cancel;
  std::filesystem::path path;    // for choose
  std::optional<std::size_t> n;  // the dialog; none for the oldest
};

// The order an object gives, or why it gives none.
std::expected<DialogOrder, std::string> dialog_order(const vexo_cite::Json& order);

// The line announcing dialog number `n`.
std::string shown_line(std::size_t n, const Dialog& dialog);

class ScriptedDialogs final : public DialogService {
 public:
  // `announce` writes one line (without its line feed); it is called with
  // the dialog already waiting, so an order may follow at once.
  explicit ScriptedDialogs(std::function<void(const std::string&)> announce);

  void show(const Dialog& dialog, DialogCallback callback) override;

  struct Waiting {
    std::size_t n = 0;
    std::thread::id shown_on;  // the thread of the command that showed it
    DialogCallback callback;
  };
  // Takes the dialog an order names out of the waiting ones.
  std::expected<Waiting, std::string> take(std::optional<std::size_t> n);
  // Carries the order out on a dialog taken.
  static void carry_out(Waiting waiting, const DialogOrder& order);

  // Drops every waiting dialog, and from now on every dialog as it is shown.
  void close();

 private:
  std::function<void(const std::string&)> announce_;
  std::mutex mutex_;
  std::map<std::size_t, Waiting> waiting_;
  std::size_t shown_ = 0;
  bool closed_ = false;
};

// Test builds of the window: answers the dialogs from lines
// {"dialog":{order}} read from the pipe at `pipe` on a thread of its own,
// for the life of the process; what cannot be read is told on standard error.
void follow_orders(ScriptedDialogs& dialogs, const std::filesystem::path& pipe);

}  // namespace scrivela
