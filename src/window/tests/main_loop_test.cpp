// Where command handlers run once the window's main loop is GLib's: library
// commands on the command thread, never on the main thread; the window-bound
// ones on the main loop, in their turn; answers handed back to the main loop.
#include "window/main_loop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

namespace scrivela::window {
namespace {

std::mutex seen_mutex;
std::vector<std::pair<std::string, std::thread::id>> seen;

Reply record(Context& context, const Args&) {
  std::lock_guard lock(seen_mutex);
  seen.emplace_back(std::string(context.name), std::this_thread::get_id());
  return ok_null();
}

constexpr std::array<Param, 0> NONE{};
const std::array<Command, 3> TABLE{{
    {"library_read", NONE, Runs::command_thread, record},
    {"window_bound", NONE, Runs::main_loop, record},
    {"in_the_background", NONE, Runs::own_thread, record},
}};

TEST(GlibMainLoop, BodiesRunOffTheMainThreadExceptTheWindowBoundOnes) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GlibMainLoop main_loop;
  Shell shell;
  shell.main_loop = &main_loop;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::pair<std::string, std::thread::id>> answered;
  {
    Dispatcher dispatcher(shell, TABLE);
    const std::vector<std::string> calls{"library_read", "window_bound", "library_read", "in_the_background"};
    for (const std::string& name : calls) {
      Call call;
      call.name = name;
      call.args = vexo_cite::Json::object();
      call.respond = [&, name](Reply reply) {
        ASSERT_TRUE(reply.has_value());
        GlibMainLoop::invoke([&, name] {
          answered.emplace_back(name, std::this_thread::get_id());
          if (answered.size() == 4) g_main_loop_quit(loop);
        });
      };
      ASSERT_TRUE(dispatcher.dispatch(std::move(call)));
    }
    g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);

  ASSERT_EQ(seen.size(), 4u);
  for (const auto& [name, thread] : seen) {
    if (name == "window_bound") EXPECT_EQ(thread, main_thread);
    else EXPECT_NE(thread, main_thread) << name;
  }
  for (const auto& [name, thread] : answered) EXPECT_EQ(thread, main_thread) << name;
  // The synchronous ones kept their order, the window-bound one included.
  std::vector<std::string> synchronous;
  for (const auto& [name, thread] : seen)
    if (name != "in_the_background") synchronous.push_back(name);
  EXPECT_EQ(synchronous, (std::vector<std::string>{"library_read", "window_bound", "library_read"}));
}

}  // namespace
}  // namespace scrivela::window
