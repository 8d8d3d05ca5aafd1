/*
 * Starts the programs a window test needs as child processes and gives them a controlled
 * environment. Process spawns one child with its output in files; the X server, the bus and the
 * tool runner build on it and take their deadlines from wait_until. Desktop ties them together:
 * its home and X server exist before its constructor body runs, so the bus starts with an
 * environment that already names the display. Calls to env() after that also carry the bus
 * address.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace scrivela::harness {

namespace {

// Expects a status from a waitpid that reaped the child. Exit status 3 gives {false, 3}; death by
// SIGTERM gives {true, 15}.
Exit exit_of(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

}  // namespace

// The condition is tested before the deadline, so it runs at least once even with a limit of zero,
// the default of windows_of. Pauses go 5, 10, 20, 40, 80 and then 100 ms, so a call can pass its
// limit by one pause plus the time the condition takes.
bool wait_until(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  auto pause = milliseconds(5);
  while (true) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(100));
  }
}

Environment::Environment() {
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // The first '=' splits the entry, so "A=b=c" becomes A with the value "b=c".
    auto eq = text.find('=');
    if (eq != std::string::npos) values_[text.substr(0, eq)] = text.substr(eq + 1);
  }
}

Environment& Environment::set(const std::string& name, const std::string& value) {
  values_[name] = value;
  return *this;
}

Environment& Environment::unset(const std::string& name) {
  values_.erase(name);
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : values_) out.push_back(name + "=" + value);
  return out;
}

Process::Process(std::vector<std::string> argv, const Environment& env, const std::filesystem::path& log_prefix,
                 int keep_fd)
    : out_(log_prefix.string() + ".out"), err_(log_prefix.string() + ".err") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a stop reaches what it started too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  (void)keep_fd;  // descriptors without close-on-exec are inherited as they are
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // These strings must live until the spawn call returns, because envp only points into them.
  std::vector<std::string> entries = env.entries();
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(failed) below.
  int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
}

Process::~Process() { stop(); }

// Also reaps the child: the kernel hands out the status once, so it is stored in exit_ and later
// calls answer from there without another waitpid. A waitpid error counts as not running and
// leaves exit_ empty.
bool Process::running() {
  if (exit_) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exit_ = exit_of(status);
    return false;
  }
  return done == 0;
}

// Empty when the child is still alive at the limit; the child is not stopped then.
std::optional<Exit> Process::wait_exit(Clock::duration limit) {
  wait_until([&] { return !running(); }, limit);
  return exit_;
}

// Returns at once for a child already reaped, so the destructor may follow an explicit stop and no
// signal goes to a pid that could have been reused.
void Process::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (wait_exit(seconds(10))) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) exit_ = exit_of(status);
}

std::string Process::output() const { return read_bytes(out_); }
std::string Process::errors() const { return read_bytes(err_); }

std::optional<std::string> run_tool(const std::vector<std::string>& argv, const Environment& env,
                                    Clock::duration limit) {
  // Declared before the process, so destroyed after it: a tool that overran is stopped by its
  // destructor while the log folder still stands.
  TempFolder logs("scrivela-tool");
  Process tool(argv, env, logs.path() / "tool");
  auto exit = tool.wait_exit(limit);
  if (!exit || exit->signalled || exit->code != 0) return std::nullopt;
  return tool.output();
}

Home::Home() : dir_("scrivela-home") {
  for (const char* folder : {".config", ".local/share", ".cache", "runtime", "data", "store"})
    std::filesystem::create_directories(path() / folder);
  // The XDG rules want the runtime directory open to its owner alone, whatever the umask gave.
  std::filesystem::permissions(path() / "runtime", std::filesystem::perms::owner_all);
}

void Home::apply(Environment& env) const {
  env.set("HOME", path().string())
      .set("XDG_CONFIG_HOME", (path() / ".config").string())
      .set("XDG_DATA_HOME", (path() / ".local/share").string())
      .set("XDG_CACHE_HOME", (path() / ".cache").string())
      .set("XDG_RUNTIME_DIR", (path() / "runtime").string())
      .set("SCRIVELA_DATA", (path() / "data").string())
      .set("SCRIVELA_STORE", (path() / "store").string());
}

XServer::XServer() : dir_("scrivela-x") {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The read end stays here; the write end is the server's -displayfd.
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  Environment env;
  // The write end has no close-on-exec flag, so the server inherits it under the same number as in
  // its arguments.
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                               "-screen", "0", "1920x1200x24"},
      env, dir_.path() / "xvfb", fds[1]);
  ::close(fds[1]);
  std::string number;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // The read end does not block: no data yet gives -1 and another poll, while 0 means every write
  // end is closed, which requires this process to have closed its own copy. The digits may come in
  // pieces, so they gather in number until the newline.
  bool read_all = wait_until(
      [&] {
        char buffer[32];
        ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0) number.append(buffer, static_cast<std::size_t>(got));
        return number.find('\n') != std::string::npos || got == 0 || !process_->running();
      },
      seconds(30));
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // The wait also succeeds when the server died, so an empty number is what tells that case apart.
  if (!read_all || number.empty()) throw std::runtime_error("Xvfb did not start: " + process_->errors());
  display_ = ":" + number;
}

SessionBus::SessionBus(const Environment& env) : dir_("scrivela-bus") {
  const std::filesystem::path socket = dir_.path() / "bus";
  address_ = "unix:path=" + socket.string();
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
      env, dir_.path() / "dbus");
  // The wait ends early if the daemon dies, so running() is asked again afterwards; a socket file
  // alone is not enough.
  if (!wait_until([&] { return std::filesystem::exists(socket) || !process_->running(); }, seconds(30)) ||
      !process_->running())
    throw std::runtime_error("dbus-daemon did not start: " + process_->errors());
}

ToolkitProcess::ToolkitProcess() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  // Environment() copies the process environment now, so the daemon gets the two settings above as
  // well.
  bus_ = std::make_unique<SessionBus>(Environment());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the choice back in network byte order.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

Desktop::Desktop() : logs_("scrivela-logs") {
  Environment base = env();
  bus_ = std::make_unique<SessionBus>(base);
}

Environment Desktop::env() const {
  Environment env;
  home_.apply(env);
  // Overrides what the developer's session passed on: with the x11 backend and no WAYLAND_DISPLAY,
  // GTK programs open on the private display.
  env.set("DISPLAY", x_.display())
      .set("GDK_BACKEND", "x11")
      .set("NO_AT_BRIDGE", "1")
      .set("GTK_A11Y", "none")
      .unset("WAYLAND_DISPLAY")
      .unset("XDG_CURRENT_DESKTOP");
  // Still null while the constructor builds the environment for the bus daemon itself.
  if (bus_) env.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  return env;
}

std::vector<std::string> Desktop::windows_of(pid_t pid, Clock::duration limit) {
  std::vector<std::string> found;
  wait_until(
      [&] {
        // A failed run counts as no windows yet. One search may take its own ten seconds, even
        // when limit is zero.
        auto out = tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, seconds(10));
        found.clear();
        if (out) {
          std::istringstream lines(*out);
          for (std::string line; std::getline(lines, line);)
            if (!line.empty()) found.push_back(line);
        }
        return !found.empty();
      },
      limit);
  return found;
}

std::optional<std::string> Desktop::tool(const std::vector<std::string>& argv, Clock::duration limit) {
  return run_tool(argv, env(), limit);
}

}  // namespace scrivela::harness
