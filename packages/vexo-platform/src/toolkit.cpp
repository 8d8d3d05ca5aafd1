/*
 * Starts GTK and remembers which thread did so, letting callers ask whether they are on it.
 */
#include "vexo_platform/toolkit.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

namespace vexo_platform::toolkit {
namespace {
std::atomic<bool> started{false};
std::thread::id toolkit_thread;
}  // namespace

bool start(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return false;
  // Written before the release store, so a thread that sees started as true also sees this id.
  toolkit_thread = std::this_thread::get_id();
  started.store(true, std::memory_order_release);
  return true;
}

bool started_here() {
  return started.load(std::memory_order_acquire) && toolkit_thread == std::this_thread::get_id();
}

}  // namespace vexo_platform::toolkit
