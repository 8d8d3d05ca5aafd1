#pragma once
// What a window test stands on: real processes started by the test and
// stopped by their pid, a private X server, a private D-Bus session, a
// temporary home, WebKitWebDriver and a small client for it. Every wait has a
// deadline and polls a condition; nothing sleeps for a fixed time.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"

namespace scrivela::harness {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `done` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& done, Clock::duration limit);

// Environment of a child: the test's own with changes.
class Environment {
 public:
  Environment();  // a copy of this process's environment
  Environment& set(const std::string& name, const std::string& value);
  Environment& unset(const std::string& name);
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> values_;
};

struct Exit {
  bool signalled = false;
  int code = 0;  // the exit status, or the signal
};

// One child process. Its standard output and error go to files of the test
// (kept for the failure message); it is stopped by its pid when dropped.
class Process {
 public:
  Process(std::vector<std::string> argv, const Environment& env, const std::filesystem::path& log_prefix,
          int keep_fd = -1);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit, once it happened within `limit`.
  std::optional<Exit> wait_exit(Clock::duration limit);
  // SIGTERM, then SIGKILL after a grace time; waits for the end.
  void stop();
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  std::optional<Exit> exit_;
  std::filesystem::path out_, err_;
};

// Runs a short tool to its end (within `limit`), answering its standard
// output, or none when it failed or overran.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, const Environment& env,
                                    Clock::duration limit = seconds(30));

using test_support::read_bytes;
using test_support::TempFolder;

// A temporary home with its XDG folders and a private library place.
class Home {
 public:
  Home();
  const std::filesystem::path& path() const { return dir_.path(); }
  void apply(Environment& env) const;

 private:
  TempFolder dir_;
};

// Xvfb on a display it picks itself (-displayfd), without TCP, kept alive
// between clients.
class XServer {
 public:
  XServer();
  const std::string& display() const { return display_; }

 private:
  TempFolder dir_;
  std::string display_;
  std::unique_ptr<Process> process_;
};

// A private D-Bus session bus.
class SessionBus {
 public:
  explicit SessionBus(const Environment& env);
  const std::string& address() const { return address_; }

 private:
  TempFolder dir_;
  std::string address_;
  std::unique_ptr<Process> process_;
};

// What a test process that starts GTK in itself sets before the toolkit
// starts, and keeps for its whole life: no accessibility bridge (it reaches
// for the session bus and keeps what it allocates there) and a private
// session bus, so that a developer's desktop, a CI runner and a bare machine
// give the same result.
class ToolkitProcess {
 public:
  ToolkitProcess();

 private:
  std::unique_ptr<SessionBus> bus_;
};

// A free TCP port on 127.0.0.1 at the time of asking.
int free_port();

// The desktop a window test runs in: home, X server and bus, and the
// environment for the processes started in it.
class Desktop {
 public:
  Desktop();
  Environment env() const;
  const Home& home() const { return home_; }
  const XServer& x() const { return x_; }
  const TempFolder& logs() const { return logs_; }
  // The windows of a process (xdotool search --pid), waiting for the first
  // one up to `limit` when `wait` is set.
  std::vector<std::string> windows_of(pid_t pid, Clock::duration limit = seconds(0));
  // A tool run against this desktop.
  std::optional<std::string> tool(const std::vector<std::string>& argv, Clock::duration limit = seconds(30));

 private:
  TempFolder logs_;
  Home home_;
  XServer x_;
  std::unique_ptr<SessionBus> bus_;
  int next_log_ = 0;
};

}  // namespace scrivela::harness
