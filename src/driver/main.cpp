// scrivela_commands: the real dispatcher and the window's threads, without a
// window. Reads one JSON object per line, {"cmd":name,"args":{...}} with an
// optional "tag" (echoed) and "nowait":true (read on without waiting for the
// answer); {"wait":"all"} waits for every answer so far. Writes one compact
// line per call, {"ok":value} or {"err":"text"}, in the order answers come.
//
// File dialogs are scripted: a dialog a command shows is announced by a line
// {"dialog_shown":{...}} and waits for a line {"dialog":{order}} (see
// scripted_dialogs.hpp). A call waits until it is answered or has shown a
// dialog; an order waits until the call whose dialog it answered is answered
// ("nowait":true reads on at once). At the end of input every dialog still
// waiting is dropped; the driver waits for every answer and exits 0.
#include <csignal>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "commands/table.hpp"
#include "core/dispatcher.hpp"
#include "core/json_out.hpp"
#include "core/scripted_dialogs.hpp"

namespace {

using scrivela::Reply;
using vexo_cite::Json;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
  }

  void answer(const Reply& reply, const std::optional<Json>& tag) {
    line(scrivela::answer_line(reply, tag ? &*tag : nullptr));
  }

 private:
  std::mutex mutex_;
};

// What the reading loop waits on: answers, dialogs shown, and the calls
// whose dialog an order answered.
class Progress {
 public:
  template <class Change>
  void change(Change&& apply) {
    {
      std::lock_guard lock(mutex_);
      apply();
    }
    changed_.notify_all();
  }
  template <class Done>
  void wait(Done&& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, done);
  }

  std::size_t outstanding = 0;
  std::size_t shown = 0;
  // Threads of calls whose dialog was answered and whose answer is awaited.
  std::set<std::thread::id> awaited;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // Reading must not flush the output behind the answer writers' lock.
  std::cin.tie(nullptr);
  // A write past a file-size limit fails with its error instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  Output output;
  Progress progress;
  scrivela::ScriptedDialogs dialogs([&](const std::string& line) {
    output.line(line);
    progress.change([&] { ++progress.shown; });
  });
  scrivela::HeadlessMainLoop main_loop;
  scrivela::Shell shell;
  shell.app = scrivela::App::from_environment();
  shell.main_loop = &main_loop;
  shell.dialogs = &dialogs;
  {
    scrivela::Dispatcher dispatcher(shell, scrivela::command_table());
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (scrivela::call_too_deep(line)) {
        output.answer(std::unexpected(std::string(scrivela::TOO_DEEP)), std::nullopt);
        continue;
      }
      Json input = Json::parse(line, nullptr, false);
      if (input.is_discarded() || !input.is_object()) {
        output.answer(std::unexpected(std::string("each line must be one JSON object")), std::nullopt);
        continue;
      }
      std::optional<Json> tag;
      if (auto found = input.find("tag"); found != input.end()) tag = *found;
      const bool nowait = input.value("nowait", false) == true;
      if (auto wait = input.find("wait"); wait != input.end()) {
        progress.wait([&] { return progress.outstanding == 0; });
        continue;
      }
      if (auto order_line = input.find("dialog"); order_line != input.end()) {
        auto order = scrivela::dialog_order(*order_line);
        if (!order) {
          output.answer(std::unexpected(order.error()), tag);
          continue;
        }
        auto waiting = dialogs.take(order->n);
        if (!waiting) {
          output.answer(std::unexpected(waiting.error()), tag);
          continue;
        }
        const std::thread::id caller = waiting->shown_on;
        if (!nowait) progress.change([&] { progress.awaited.insert(caller); });
        scrivela::ScriptedDialogs::carry_out(std::move(*waiting), *order);
        if (!nowait) progress.wait([&] { return !progress.awaited.contains(caller); });
        continue;
      }
      auto name = input.find("cmd");
      if (name == input.end() || !name->is_string()) {
        output.answer(std::unexpected(std::string("a line needs \"cmd\", the command's name")), tag);
        continue;
      }
      auto answered = std::make_shared<bool>(false);
      scrivela::Call call;
      call.name = name->get<std::string>();
      call.args = input.contains("args") ? input["args"] : Json::object();
      call.respond = [&output, &progress, answered, tag](Reply reply) {
        output.answer(reply, tag);
        // An asynchronous call answers on the thread that showed its dialog.
        const std::thread::id here = std::this_thread::get_id();
        progress.change([&] {
          *answered = true;
          --progress.outstanding;
          progress.awaited.erase(here);
        });
      };
      std::size_t shown_before = 0;
      progress.change([&] {
        ++progress.outstanding;
        shown_before = progress.shown;
      });
      if (!dispatcher.dispatch(std::move(call))) {
        output.answer(std::unexpected(scrivela::unknown_command(name->get<std::string>())), tag);
        progress.change([&] { --progress.outstanding; });
        continue;
      }
      if (!nowait) progress.wait([&] { return *answered || progress.shown != shown_before; });
    }
    dialogs.close();
    progress.wait([&] { return progress.outstanding == 0; });
  }
  return 0;
}
