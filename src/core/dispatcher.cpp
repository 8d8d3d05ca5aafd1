#include "core/dispatcher.hpp"

#include <future>

namespace scrivela {

Dispatcher::Dispatcher(Shell& shell, std::span<const Command> table) : shell_(shell), table_(table) {}

Dispatcher::~Dispatcher() = default;

const Command* Dispatcher::find(std::string_view name) const {
  for (const Command& command : table_)
    if (command.name == name) return &command;
  return nullptr;
}

Reply Dispatcher::run(const Command& command, const Call& call) {
  auto args = take_args(command.name, command.params, call.args);
  if (!args) return failure(std::move(args.error()));
  Context context{shell_, call.caller, command.name};
  try {
    return command.handler(context, *args);
  } catch (...) {
    // What the handler held is repaired at its next lock; the call still gets
    // its one answer.
    return failure(std::string(command.name) + " failed inside: " + what_of(std::current_exception()));
  }
}

bool Dispatcher::dispatch(Call call) {
  const Command* command = find(call.name);
  if (!command) return false;
  switch (command->runs) {
    case Runs::command_thread:
      commands_.post([this, command, call = std::move(call)] { call.respond(run(*command, call)); });
      break;
    case Runs::main_loop:
      commands_.post([this, command, call = std::move(call)] {
        // Awaited here so that the commands after it wait their turn.
        std::promise<Reply> answered;
        auto answer = answered.get_future();
        shell_.main_loop->post([&] { answered.set_value(run(*command, call)); });
        call.respond(answer.get());
      });
      break;
    case Runs::own_thread:
      async_.start([this, command, call = std::move(call)] { call.respond(run(*command, call)); });
      break;
    case Runs::after_commands:
      // Sees what the commands before it did, and holds up none after it.
      commands_.post([this, command, call = std::move(call)] {
        async_.start([this, command, call] { call.respond(run(*command, call)); });
      });
      break;
  }
  return true;
}

}  // namespace scrivela
