#pragma once
// What every handler is given: the shell (the application handle, the shared
// states and what the window lends the commands) and the call's context.
#include <functional>
#include <string_view>

#include "core/app.hpp"
#include "core/dialogs.hpp"
#include "core/reply.hpp"
#include "core/states.hpp"
#include "core/threads.hpp"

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

// The titlebar commands' way to the toolkit (commands/titlebar.hpp).
class WindowTitlebar;

struct Shell {
  App app;
  States states;
  MainLoop* main_loop = nullptr;
  // Shows the file dialogs; without one every dialog closes unanswered.
  DialogService* dialogs = nullptr;
  // The window's; without one (the headless driver) the titlebar commands
  // answer from the environment alone.
  WindowTitlebar* titlebar = nullptr;
};

struct Context {
  Shell& shell;
  Caller caller;
  std::string_view name;  // the command's own name
};

// Locks `Open` and runs `work` with the open library, or answers NO_LIBRARY.
// The lock is held until `work` returns.
Reply with_library(Shell& shell, const std::function<Reply(const vexo_cite::Library&)>& work);

}  // namespace scrivela
