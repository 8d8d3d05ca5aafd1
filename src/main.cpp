// The program's entry: service mode for the word processors, or the window.
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "core/dispatcher.hpp"
#include "core/scripted_dialogs.hpp"
#include "vexo_cite/style.hpp"
#include "vexo_cite_service/server.hpp"
#include "vexo_platform/decorations.hpp"
#include "vexo_platform/toolkit.hpp"
#include "window/configuration.hpp"
#include "window/file_dialogs.hpp"
#include "window/main_loop.hpp"
#include "window/titlebar.hpp"
#include "window/window.hpp"

namespace scrivela {

namespace {

constexpr std::size_t CONFIGURATION_STACK = 8 * 1024 * 1024;

// The arguments as the kernel holds them, the program's name first.
std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> out;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The whole argument, byte for byte; one that is not UTF-8 cannot match.
bool wants_service_mode(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, std::string("--service")) != arguments.end();
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

// Built on a thread of its own with a roomy stack, and awaited at once.
window::Configuration configuration_on_its_thread() {
  struct Job {
    window::Configuration configuration;
    bool built = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONFIGURATION_STACK);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* running = static_cast<Job*>(data);
        try {
          running->configuration = window::build_configuration();
          running->built = true;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "the configuration thread failed: %s\n", e.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (!job.built) fail("creating the generated configuration failed");
  return std::move(job.configuration);
}

// The toolkit's file choosers; in test builds, when SCRIVELA_TEST_DIALOGS
// names a pipe, scripted dialogs announced on standard output and answered
// from the pipe's lines.
DialogService* file_dialogs() {
#ifdef SCRIVELA_TEST_HOOKS
  if (const char* pipe = std::getenv("SCRIVELA_TEST_DIALOGS"); pipe && *pipe) {
    auto* scripted = new ScriptedDialogs([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
    follow_orders(*scripted, pipe);
    return scripted;
  }
#endif
  return new window::GtkDialogs();
}

}  // namespace

namespace connection {

// Service mode: the process is the citation service and nothing else, for
// as long as it lives.
[[noreturn]] void run_service() { vexo_cite_service::run_service(vexo_cite_service::DEFAULT_PORT); }

}  // namespace connection

[[noreturn]] void run() {
  if (wants_service_mode(process_arguments())) connection::run_service();

  // Before any other thread exists: it may change the environment.
  vexo_platform::prefer_server_side_decorations();

  {
    using namespace vexo_cite_service;
    // A port held by another process leaves this one without the service.
    (void)start(DEFAULT_PORT, Service::default_library(DEFAULT_PORT));
  }
  // Kept until the process ends; nothing here is ever torn down.
  auto* main_loop = new window::GlibMainLoop();
  auto* shell = new Shell();
  shell->app = App::from_environment();
  shell->main_loop = main_loop;
  shell->dialogs = file_dialogs();
  shell->titlebar = new window::ToolkitTitlebar();
  // A write past a file-size limit fails with its error instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  auto* dispatcher = new Dispatcher(*shell, command_table());

  const window::Configuration configuration = configuration_on_its_thread();

  if (!vexo_platform::toolkit::start(nullptr, nullptr))
    fail("error while running Scrivela: the display could not be opened");
  window::open(configuration, shell->app, *dispatcher);
  // Only now, with WebKit started on this thread: JavaScriptCore takes the
  // first thread that starts it for the main one. While the page loads, so
  // that the first "Copy Citation" waits for nothing.
  vexo_cite::style::warm_up();
  gtk_main();
  // Threads may still wait on a dialog or a sync; static destructors must not
  // run under them, and every write is already on disk.
  _exit(0);
}

void main() { run(); }

}  // namespace scrivela

int main() { scrivela::main(); }
