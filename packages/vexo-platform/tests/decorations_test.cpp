/*
 * Checks what GDK_BACKEND holds after prefer_server_side_decorations() has run in a given
 * environment. A table pairs the four variables with the expected outcome, and one loop applies a
 * row, makes the call and reads the variable back.
 */
#include "vexo_platform/decorations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/env_scope.hpp"

namespace vexo_platform {
namespace {
using test_support::EnvScope;

TEST(Decorations, BackendChoiceFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> backend, wayland, display, desktop;
    // No value means the variable is absent, which differs from set but empty: the second row
    // expects an empty text, the third no variable.
    std::optional<std::string> expected;  // GDK_BACKEND afterwards
  };
  const std::optional<std::string> unset;
  const std::string w = "wayland-0", d = ":0";
  const std::vector<Case> cases = {
      {"wayland", w, d, "KDE", "wayland"},  // already chosen: kept
      {"", w, d, "KDE", ""},                // set but empty: kept too
      {unset, unset, d, "KDE", unset},      // no Wayland
      {unset, w, unset, "KDE", unset},      // no X server
      {unset, "", d, "KDE", "x11"},         // empty counts as set
      {unset, w, "", "KDE", "x11"},
      {unset, w, d, "KDE", "x11"},
      {unset, w, d, unset, "x11"},
      {unset, w, d, "\xff" "GNOME", "x11"},  // not UTF-8: the empty text
      {unset, w, d, "ubuntu:GNOME", unset},
      {unset, w, d, "Pantheon", unset},
      {unset, w, d, "unity", unset},
      {unset, w, d, "X-Cinnamon", "x11"},
  };
  for (const Case& c : cases) {
    EnvScope env;
    env.set("GDK_BACKEND", c.backend);
    env.set("WAYLAND_DISPLAY", c.wayland);
    env.set("DISPLAY", c.display);
    env.set("XDG_CURRENT_DESKTOP", c.desktop);
    prefer_server_side_decorations();
    const char* now = ::getenv("GDK_BACKEND");
    // getenv returns null for an absent variable, and a std::string must not be built from null,
    // hence the check first.
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected)
        << c.backend.value_or("-") << " " << c.wayland.value_or("-") << " " << c.display.value_or("-") << " "
        << c.desktop.value_or("-");
  }
}

}  // namespace
}  // namespace vexo_platform
