#pragma once
// The window's main loop as the dispatcher sees it: tasks posted from any
// thread run on GLib's default main context, which only the main thread runs.
#include <glib.h>

#include <functional>
#include <utility>

#include "core/dispatcher.hpp"

namespace scrivela::window {

class GlibMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> task) override { invoke(std::move(task)); }

  static void invoke(std::function<void()> task) {
    auto* held = new std::function<void()>(std::move(task));
    // Always queued: g_main_context_invoke would run the task at once on the
    // calling thread whenever that thread can acquire the context, which it
    // can while the main thread is not iterating.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

}  // namespace scrivela::window
