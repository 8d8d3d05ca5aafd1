#pragma once
// The dispatcher: takes a named call from the page, checks its arguments and
// runs its body where it belongs, giving exactly one answer.
//
// Where commands run, so that long work never freezes the window:
// - the synchronous commands run one at a time, in arrival order, on one
//   command thread; the window's main loop only draws;
// - the three that touch the window are handed from the command thread to the
//   main loop and awaited there, so they keep their place in that order;
// - each asynchronous command runs on a thread of its own.
// No body waits on the main loop while it holds `Open`.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "scrivela/app.hpp"
#include "scrivela/arguments.hpp"
#include "scrivela/dialogs.hpp"
#include "scrivela/managed.hpp"
#include "scrivela/reply.hpp"
#include "scrivela/threads.hpp"
#include "vexo_cite/json.hpp"

namespace scrivela {

// The window a call came from (the window's own handle; opaque here).
struct Caller {
  void* window = nullptr;
};

// Where the window lives. The window implements it with its main context;
// the headless driver with a thread of its own.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs the task on the main loop, soon; returns at once.
  virtual void post(std::function<void()> task) = 0;
};

// A stand-in main loop for running without a window.
class HeadlessMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }

 private:
  SerialQueue queue_;
};

// What the bodies share: the application handle and the managed states.
struct Shell {
  App app;
  States states;
  MainLoop* main_loop = nullptr;
  // Shows the file dialogs; without one every dialog closes unanswered.
  DialogService* dialogs = nullptr;
};

struct Context {
  Shell& shell;
  Caller caller;
  std::string_view name;  // the command's own name
};

using Body = Reply (*)(Context& context, const Args& args);

enum class Runs {
  command_thread,  // synchronous
  main_loop,       // synchronous, on the window's thread
  own_thread,      // asynchronous
};

struct Command {
  std::string_view name;
  std::span<const Param> params;
  Runs runs;
  Body body;
};

// The 57 commands.
std::span<const Command> command_table();

using Responder = std::function<void(Reply)>;

struct Call {
  std::string name;
  vexo_cite::Json args;  // the arguments object
  Caller caller;
  Responder respond;     // called exactly once, from whichever thread ends the call
};

class Dispatcher {
 public:
  explicit Dispatcher(Shell& shell, std::span<const Command> table = command_table());
  // Finishes what is queued and waits for the asynchronous commands.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False, without answering, for a name that is not a command; true when the
  // call will be answered (perhaps already was).
  bool dispatch(Call call);

 private:
  const Command* find(std::string_view name) const;
  Reply run(const Command& command, const Call& call);

  Shell& shell_;
  std::span<const Command> table_;
  TaskThreads async_;
  SerialQueue commands_;  // declared last: stops first, while the rest is still there
};

// Locks `Open` and runs `work` with the open library, or answers POISONED or
// NO_LIBRARY. The lock is held until `work` returns.
Reply with_library(Shell& shell, const std::function<Reply(const vexo_cite::Library&)>& work);

}  // namespace scrivela
