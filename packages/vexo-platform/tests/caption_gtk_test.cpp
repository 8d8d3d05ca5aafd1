// The caption's look with GTK started on this thread. CAPTION_FIXTURE picks
// the session: "settings" (a settings.ini naming a layout and a fixture icon
// theme) or "bare" (neither). GTK reads both once, at start, so each is a
// process of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "test_support/env_scope.hpp"
#include "test_support/temp_folder.hpp"
#include "harness.hpp"
#include "vexo_platform/caption.hpp"
#include "vexo_platform/caption_toolkit.hpp"
#include "vexo_platform/toolkit.hpp"

namespace vexo_platform::caption {
namespace {

std::string fixture() {
  const char* name = std::getenv("CAPTION_FIXTURE");
  return name != nullptr ? name : "bare";
}

// The zeros stay when no image could be decoded, so a size check against 32 then fails.
struct Decoded {
  int width = 0;
  int height = 0;
  guchar red = 0;
};

// The PNG behind a data URL, decoded.
Decoded decode(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix + "iVBORw0KGgo")) << url.substr(0, 40);
  gsize size = 0;
  guchar* bytes = g_base64_decode(url.substr(prefix.size()).c_str(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  Decoded out;
  if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader)) {
    out.width = gdk_pixbuf_get_width(image);
    out.height = gdk_pixbuf_get_height(image);
    out.red = gdk_pixbuf_get_pixels(image)[0];
  }
  // The loader owns the image, which is why its numbers are copied out first and it gets no unref
  // of its own.
  g_object_unref(loader);
  g_free(bytes);
  return out;
}

// The default theme, less the names a test says the theme lacks.
IconPng theme_without(std::set<std::string> missing) {
  // Holds its own copy of the names, since the returned function outlives the argument.
  return [missing](const char* name) -> std::optional<std::string> {
    if (missing.contains(name)) return std::nullopt;
    return theme_icon_png(name);
  };
}

TEST(CaptionToolkit, LayoutComesFromTheToolkitSetting) {
  test_support::EnvScope env;
  env.set("XDG_CURRENT_DESKTOP", std::nullopt);
  // GTK's own default, without a settings daemon or settings.ini.
  EXPECT_EQ(appearance().layout, fixture() == "settings" ? "close,maximize:" : "menu:minimize,maximize,close");
  // A Vexo desktop empties the layout whatever GTK's setting says, in either fixture.
  env.set("XDG_CURRENT_DESKTOP", "X-VEXO");
  EXPECT_EQ(appearance().layout, "");
}

TEST(CaptionToolkit, IconsAre32PixelPngs) {
  Appearance look = appearance();
  // Stops here on an empty map, which the loop below would pass without checking anything.
  ASSERT_FALSE(look.icons.empty());
  for (const auto& [key, url] : look.icons) {
    // Icon keys are spelt with an s, while layouts say minimize and maximize.
    EXPECT_TRUE(key == "close" || key == "maximise" || key == "minimise" || key == "restore") << key;
    Decoded image = decode(url);
    EXPECT_EQ(image.width, 32) << key;
    EXPECT_EQ(image.height, 32) << key;
  }
}

TEST(CaptionToolkit, ThePlainIconStandsInForAMissingSymbolicOne) {
  if (fixture() != "settings") GTEST_SKIP() << "needs the fixture theme, which holds a red window-close";
  Appearance look = appearance(theme_without({"window-close-symbolic"}));
  ASSERT_TRUE(look.icons.contains("close"));
  // Shows that the fixture's file was used: solid red stays 255 when 48 pixels are scaled to 32.
  EXPECT_EQ(decode(look.icons.at("close")).red, 0xff);
  // With both names gone the close entry drops out, while minimise is still found through the
  // inherited theme.
  look = appearance(theme_without({"window-close-symbolic", "window-close"}));
  EXPECT_FALSE(look.icons.contains("close"));
  EXPECT_TRUE(look.icons.contains("minimise"));
}

TEST(CaptionToolkit, AnotherThreadReadsNothingOfTheToolkit) {
  Appearance look;
  std::thread([&] { look = appearance(); }).join();
  // Neither fixture's GTK layout reads like this, so it must be the built-in default.
  EXPECT_EQ(look.layout, ":minimize,maximize,close");
  EXPECT_TRUE(look.icons.empty());
}

// A settings.ini with a layout and the fixture theme, whose only icon is a
// red window-close.
void write_settings_fixture(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "config/gtk-3.0");
  // The temporary stream closes at the end of the statement, so the file is complete before GTK
  // starts.
  std::ofstream(home / "config/gtk-3.0/settings.ini")
      << "[Settings]\ngtk-decoration-layout=close,maximize:\ngtk-icon-theme-name=Fixture\n";
  const auto theme = home / "data/icons/Fixture";
  std::filesystem::create_directories(theme / "48x48/actions");
  // Directories, the section name and the folder made above have to agree, or the icon is not
  // found. Adwaita supplies the other names.
  std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Fixture\nInherits=Adwaita\n"
                                          "Directories=48x48/actions\n\n[48x48/actions]\nSize=48\nType=Fixed\n";
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 48, 48);
  // The colour is RGBA: red 255, green and blue 0. The pixbuf has no alpha channel, so the last
  // byte is dropped.
  gdk_pixbuf_fill(red, 0xff0000ff);
  gdk_pixbuf_save(red, (theme / "48x48/actions/window-close.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(red);
}

}  // namespace
}  // namespace vexo_platform::caption

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  scrivela::harness::ToolkitProcess toolkit_process;
  test_support::TempFolder home;
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("HOME", home.path().c_str(), 1);
  // Must precede start(), as must the variables above, which lead GTK to this folder's config and
  // data.
  if (vexo_platform::caption::fixture() == "settings") vexo_platform::caption::write_settings_fixture(home.path());
  if (!vexo_platform::toolkit::start(&argc, &argv)) {
    std::fprintf(stderr, "no display for GTK\n");
    return 1;
  }
  // Runs on the thread that called start(), so started_here() holds for the test bodies.
  return RUN_ALL_TESTS();
}
