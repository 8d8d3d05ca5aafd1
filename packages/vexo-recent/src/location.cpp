/*
 * Finds the suite's state folder from the environment, names an application's log inside it, and
 * makes the path text stored there. The variables are read on each call, so a change applies to
 * the next one.
 */
#include "vexo_recent/location.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "vexo_cite/unicode.hpp"

namespace vexo_recent {

namespace fs = std::filesystem;

std::optional<fs::path> state_root() {
  // An empty XDG_STATE_HOME would otherwise put the log under whatever
  // folder the program was started in.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state != '\0') return fs::path(state) / "kestrovane";
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".local/state" / "kestrovane";
  return std::nullopt;
}

fs::path log_path(const fs::path& suite, std::string_view app) {
  return suite / "recent" / (std::string(app) + ".jsonl");
}

std::string canonical_string(const fs::path& path) {
  // Given a null buffer, realpath allocates its result, which must go back through free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return vexo_cite::unicode::lossy_utf8(resolved ? std::string_view(resolved.get()) : std::string_view(path.native()));
}

}  // namespace vexo_recent
