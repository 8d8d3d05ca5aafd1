#include "commands/connection.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/text_files.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/unicode.hpp"

extern char** environ;

namespace scrivela::connection {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string os_text(int err) { return vexo_cite::Error::io_errno(err).text; }

std::expected<fs::path, std::string> running_executable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_text(error.value()));
  return self;
}

// Whether `inner` lies inside `folder` (both made canonical where they exist).
bool lies_under(const fs::path& inner, const fs::path& folder) {
  std::error_code error;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error || base.empty()) return false;
  const fs::path target = fs::weakly_canonical(inner, error);
  if (error) return false;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}

// Starts the service in a session of its own, its standard streams on the
// null device, and does not wait for it; a thread reaps it when it ends.
void start_service(const fs::path& program) {
  std::string path = program.string();
  std::string flag = "--service";
  char* argv[] = {path.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed == 0) std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
}

}  // namespace

std::optional<fs::path> entry_path_for(const std::optional<std::string>& xdg_config_home,
                                       const std::optional<std::string>& home) {
  fs::path base;
  if (xdg_config_home && fs::path(*xdg_config_home).is_absolute())
    base = *xdg_config_home;
  else if (home)
    base = fs::path(*home) / ".config";
  else
    return std::nullopt;
  return base / "autostart" / (std::string(ITEM_ID) + ".desktop");
}

std::optional<fs::path> entry_path() { return entry_path_for(variable("XDG_CONFIG_HOME"), variable("HOME")); }

std::expected<fs::path, std::string> program_path_for(const std::optional<std::string>& appimage,
                                                      const std::optional<std::string>& appdir,
                                                      const std::expected<fs::path, std::string>& running) {
  if (!running) return std::unexpected("Cannot tell where Scrivela is installed: " + running.error());
  if (appimage && appdir && !appdir->empty() && lies_under(*running, *appdir)) return fs::path(*appimage);
  return *running;
}

std::expected<fs::path, std::string> program_path() {
  return program_path_for(variable("APPIMAGE"), variable("APPDIR"), running_executable());
}

std::string entry_text(const fs::path& program) {
  // Two readings: the value is first unescaped as a string (a doubled
  // backslash is one, "\n" a line break), then split into quoted words, where
  // a backslash keeps '"', '`', '$' and itself literal. So those four get a
  // backslash each and then every backslash is doubled; "%" would start a
  // field code and is written "%%".
  std::string quoted;
  for (char c : vexo_cite::unicode::lossy_utf8(program.native())) {
    switch (c) {
      case '"':
      case '`':
      case '$': quoted += "\\\\"; quoted += c; break;
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      default: quoted += c;
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Scrivela connection for Word and Writer\n"
         "Exec=\"" + quoted + "\" --service\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool is_enabled() {
  const auto path = entry_path();
  if (!path) return false;
  std::error_code ignored;
  return fs::exists(*path, ignored);
}

std::expected<bool, std::string> set_enabled(bool on) {
  const auto program = program_path();
  if (!program) return std::unexpected(program.error());
  const auto path = entry_path();
  if (!path) return std::unexpected(std::string(NO_HOME));
  if (!on) {
    // unlink, not remove: a folder standing there is someone else's and stays.
    ::unlink(path->c_str());
    return is_enabled();
  }
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return std::unexpected(os_text(error.value()));
  if (auto written = write_file(*path, entry_text(*program), O_CREAT | O_TRUNC, 0666); !written) return std::unexpected(written.error());
  start_service(*program);
  return is_enabled();
}

}  // namespace scrivela::connection

namespace scrivela::handlers {

Reply connection_at_login(Context&, const Args&) { return ok_flag(connection::is_enabled()); }

Reply set_connection_at_login(Context&, const Args& args) {
  auto state = connection::set_enabled(args.flag(0));
  if (!state) return failure(std::move(state.error()));
  return ok_flag(*state);
}

}  // namespace scrivela::handlers
