/*
 * Builds the application handle from the environment, placing each per-user folder under its XDG
 * base or, failing that, under HOME.
 */
#include "core/app.hpp"

#include <cstdlib>

#include "vexo_about/about.hpp"

namespace scrivela {

namespace {

// An XDG base folder counts only when it is set, not empty and absolute.
std::optional<std::filesystem::path> base(const char* variable, const char* under_home) {
  // An empty or relative value fails the test for a leading slash and falls through to HOME.
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / under_home;
  return std::nullopt;
}

}  // namespace

App App::from_environment() {
  App app;
  app.shell_version = vexo_about::shell_version();
  // None is passed on: without a base there is no folder, rather than a relative one.
  auto under = [&](std::optional<std::filesystem::path> folder) -> std::optional<std::filesystem::path> {
    if (!folder) return std::nullopt;
    return *folder / app.identifier;
  };
  app.config_dir = under(base("XDG_CONFIG_HOME", ".config"));
  app.data_dir = under(base("XDG_DATA_HOME", ".local/share"));
  app.cache_dir = under(base("XDG_CACHE_HOME", ".cache"));
  return app;
}

}  // namespace scrivela
