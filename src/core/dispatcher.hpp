#pragma once
// The dispatcher: takes a named call from the page, checks its arguments and
// runs its handler where it belongs, giving exactly one answer.
//
// Where commands run, so that long work never freezes the window:
// - the synchronous commands run one at a time, in arrival order, on one
//   command thread; the window's main loop only draws;
// - the three that touch the window are handed from the command thread to the
//   main loop and awaited there, so they keep their place in that order;
// - each asynchronous command runs on a thread of its own.
// No handler waits on the main loop while it holds `Open`.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/arguments.hpp"
#include "core/reply.hpp"
#include "core/shell.hpp"
#include "core/threads.hpp"
#include "vexo_cite/json.hpp"

namespace scrivela {

using Handler = Reply (*)(Context& context, const Args& args);

enum class Runs {
  command_thread,  // synchronous
  main_loop,       // synchronous, on the window's thread
  own_thread,      // asynchronous
  after_commands,  // asynchronous, started once the commands sent before it have run
};

// One row of the command table (commands/table.hpp).
struct Command {
  std::string_view name;
  std::span<const Param> params;
  Runs runs;
  Handler handler;
};

using Responder = std::function<void(Reply)>;

struct Call {
  std::string name;
  vexo_cite::Json args;  // the arguments object
  Caller caller;
  Responder respond;     // called exactly once, from whichever thread ends the call
};

class Dispatcher {
 public:
  Dispatcher(Shell& shell, std::span<const Command> table);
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

}  // namespace scrivela
