/*
 * Checks how the caption's style, corner radius and button layout follow from the desktop's name
 * and KWin's kwinrc. No test here starts GTK, so the layout is the built-in default unless a
 * kwinrc or a Vexo desktop changes it. The environment is set first and appearance() called after,
 * since it reads the variables afresh on each call.
 */
#include "vexo_platform/caption.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "test_support/env_scope.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_platform/caption_toolkit.hpp"

namespace vexo_platform::caption {
namespace {
using test_support::EnvScope;
using test_support::TempFolder;

TEST(Caption, StyleAndRadiusFollowTheDesktop) {
  struct Case {
    std::optional<std::string> desktop;
    std::string_view style;
    int radius;
  };
  // The name is a colon-separated list whose entries match whole and in either case: "kde" counts
  // as KDE, "kde5" does not, and "::GNOME" still finds GNOME behind two empty entries.
  const std::vector<Case> cases = {
      {std::nullopt, "adwaita", 8},         {"ubuntu:GNOME", "adwaita", 12},
      {"Pantheon", "adwaita", 12},          {"GNOME-Flashback:GNOME", "adwaita", 12},
      {"unity", "adwaita", 12},             {"KDE", "breeze", 8},
      {"kde", "breeze", 8},                 {"kde5", "adwaita", 8},
      {"X-Cinnamon", "adwaita", 8},         {"::GNOME", "adwaita", 12},
      {"\xff" "GNOME", "adwaita", 8},  // not UTF-8: the empty text
  };
  EnvScope env;
  env.set("HOME", std::nullopt);  // no KWin file
  for (const Case& c : cases) {
    env.set("XDG_CURRENT_DESKTOP", c.desktop);
    Appearance look = appearance();
    EXPECT_EQ(look.style, c.style) << c.desktop.value_or("(unset)");
    EXPECT_EQ(look.corner_radius, c.radius) << c.desktop.value_or("(unset)");
    EXPECT_EQ(corner_radius(), c.radius);
  }
}

TEST(Caption, KwinFileGivesTheButtonSides) {
  struct Case {
    std::string kwinrc;
    std::optional<std::string> layout;
  };
  const std::string header = "[org.kde.kdecoration2]\n";
  const std::vector<Case> cases = {
      {header + "ButtonsOnLeft=X\nButtonsOnRight=IA\n", "close:minimize,maximize"},
      {header + "ButtonsOnRight=IAX\n", ":minimize,maximize,close"},
      {header + "ButtonsOnLeft=MS\r\nButtonsOnRight=HIAX\r\n", ":minimize,maximize,close"},
      {header + "ButtonsOnLeft=\nButtonsOnRight=\n", ":"},
      {header + "ButtonsOnLeft =X\n", std::nullopt},
      {"[org.kde.kdecoration2]   \n  ButtonsOnLeft=X  \n", "close:minimize,maximize,close"},
      {"[Org.kde.kdecoration2]\nButtonsOnLeft=X\n", std::nullopt},
      {"ButtonsOnLeft=X\n", std::nullopt},
      {header + "ButtonsOnLeft=X\n[Windows]\nButtonsOnLeft=A\n" + header + "ButtonsOnRight=x\n", "close:"},
      {header + "ButtonsOnLeft=I\nButtonsOnLeft=A", "maximize:minimize,maximize,close"},
  };
  for (const Case& c : cases) EXPECT_EQ(kwin_layout(c.kwinrc), c.layout) << c.kwinrc;
}

class KwinFile : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    std::filesystem::create_directories(home.path() / "config");
  }
  void write_kwinrc(std::string_view text) {
    std::ofstream(home.path() / "config" / "kwinrc", std::ios::binary) << text;
  }
  TempFolder home;
  EnvScope env;
};

TEST_F(KwinFile, IsReadOnKde) {
  write_kwinrc("[org.kde.kdecoration2]\nButtonsOnLeft=X\nButtonsOnRight=IA\n");
  EXPECT_EQ(appearance().layout, "close:minimize,maximize");
  // The file sits in config, not .config, so nothing is found there and the default returns.
  env.set("XDG_CONFIG_HOME", std::nullopt);  // then HOME/.config
  EXPECT_EQ(appearance().layout, ":minimize,maximize,close");
}

TEST_F(KwinFile, IsNotReadWithoutHomeOrOutsideKde) {
  write_kwinrc("[org.kde.kdecoration2]\nButtonsOnLeft=X\n");
  // XDG_CONFIG_HOME still points at the file, yet a missing HOME alone keeps it from being read.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(appearance().layout, ":minimize,maximize,close");
  env.set("HOME", home.path().string());
  env.set("XDG_CURRENT_DESKTOP", "GNOME");
  EXPECT_EQ(appearance().layout, ":minimize,maximize,close");
}

TEST_F(KwinFile, ThatIsNotUtf8LeavesTheLayout) {
  // The byte c3 needs a continuation byte and 28 is not one. Though it sits in a comment line, the
  // whole file is refused.
  write_kwinrc("[org.kde.kdecoration2]\nButtonsOnLeft=X\n# \xc3\x28\n");
  EXPECT_EQ(appearance().layout, ":minimize,maximize,close");
}

TEST_F(KwinFile, LosesToAVexoDesktop) {
  write_kwinrc("[org.kde.kdecoration2]\nButtonsOnLeft=X\n");
  // Both entries count: KDE picks the style, X-Vexo empties the layout.
  env.set("XDG_CURRENT_DESKTOP", "KDE:X-Vexo");
  Appearance look = appearance();
  EXPECT_EQ(look.layout, "");
  EXPECT_EQ(look.style, "breeze");
}

// Off the toolkit's thread nothing of GTK is read: no icons, the default layout.
TEST(Caption, OffTheToolkitThreadKeepsTheDefaults) {
  EnvScope env;
  env.set("XDG_CURRENT_DESKTOP", std::nullopt);
  // This source has an answer for every name, so empty icons mean it was not used.
  Appearance look = appearance([](const char*) -> std::optional<std::string> { return "png"; });
  EXPECT_EQ(look.layout, ":minimize,maximize,close");
  EXPECT_TRUE(look.icons.empty());
}

TEST(Caption, JsonKeepsItsKeyOrder) {
  Appearance look;
  // Given out of order on purpose: the text compared below has them sorted by key.
  look.icons = {{"restore", "r"}, {"close", "c"}, {"minimise", "m"}};
  EXPECT_EQ(look.to_json().dump(),
            R"({"platform":"linux","style":"adwaita","layout":":minimize,maximize,close",)"
            R"("icons":{"close":"c","minimise":"m","restore":"r"},"cornerRadius":8})");
}

}  // namespace
}  // namespace vexo_platform::caption
