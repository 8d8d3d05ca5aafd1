// scrivela_commands: the real dispatcher and the window's threads, without a
// window. Reads one JSON object per line, {"cmd":name,"args":{...}} with an
// optional "tag" (echoed) and "nowait":true (read on without waiting for the
// answer); {"wait":"all"} waits for every answer so far. Writes one compact
// line per call, {"ok":value} or {"err":"text"}, in the order answers come.
// At the end of input it waits for every answer and exits 0.
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "scrivela/dispatcher.hpp"
#include "scrivela/json_out.hpp"

namespace {

using scrivela::Reply;
using vexo_cite::Json;

class Output {
 public:
  void answer(const Reply& reply, const std::optional<Json>& tag) {
    const std::string line = scrivela::answer_line(reply, tag ? &*tag : nullptr) + "\n";
    std::lock_guard lock(mutex_);
    std::cout << line << std::flush;
  }

 private:
  std::mutex mutex_;
};

// The calls not answered yet.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    changed_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// Set once the one call it belongs to has been answered.
struct Answered {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  void set() {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
  }
};

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // Reading must not flush the output behind the answer writers' lock.
  std::cin.tie(nullptr);
  Output output;
  Outstanding outstanding;
  scrivela::HeadlessMainLoop main_loop;
  scrivela::Shell shell;
  shell.app = scrivela::App::from_environment();
  shell.main_loop = &main_loop;
  {
    scrivela::Dispatcher dispatcher(shell);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json input = Json::parse(line, nullptr, false);
      if (input.is_discarded() || !input.is_object()) {
        output.answer(std::unexpected(std::string("each line must be one JSON object")), std::nullopt);
        continue;
      }
      std::optional<Json> tag;
      if (auto found = input.find("tag"); found != input.end()) tag = *found;
      if (auto wait = input.find("wait"); wait != input.end()) {
        outstanding.wait_all();
        continue;
      }
      auto name = input.find("cmd");
      if (name == input.end() || !name->is_string()) {
        output.answer(std::unexpected(std::string("a line needs \"cmd\", the command's name")), tag);
        continue;
      }
      const bool nowait = input.value("nowait", false) == true;
      auto answered = std::make_shared<Answered>();
      scrivela::Call call;
      call.name = name->get<std::string>();
      call.args = input.contains("args") ? input["args"] : Json::object();
      call.respond = [&output, &outstanding, answered, tag](Reply reply) {
        output.answer(reply, tag);
        answered->set();
        outstanding.done();
      };
      outstanding.add();
      if (!dispatcher.dispatch(std::move(call))) {
        output.answer(std::unexpected(scrivela::unknown_command(name->get<std::string>())), tag);
        outstanding.done();
        continue;
      }
      if (!nowait) answered->wait();
    }
    outstanding.wait_all();
  }
  return 0;
}
