// The window tests' process: a private Xvfb for its whole life, a temporary
// home with two fixture GTK themes, and GTK started on the main thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "harness.hpp"
#include "vexo_platform/toolkit.hpp"

namespace {

// "Flat" draws no shadow for client-side decorations; "Spread" draws a hard
// one, 20 pixels wide, that follows the decoration's corner radius.
void write_themes(const std::filesystem::path& data) {
  const std::pair<const char*, const char*> themes[] = {
      {"Flat", "decoration { box-shadow: none; }\n"},
      {"Spread", "decoration { box-shadow: 0 0 0 20px black; }\n"},
  };
  for (const auto& [name, css] : themes) {
    const auto folder = data / "themes" / name / "gtk-3.0";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "gtk.css") << css;
  }
}

// Asked before InitGoogleTest, which takes its own flags out of argv: a
// listing (the build's test discovery) starts no X server and no toolkit.
bool listing_only(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool listing = listing_only(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();

  scrivela::harness::TempFolder home("vexo-platform-home");
  for (const char* folder : {"config", "data", "cache"}) std::filesystem::create_directories(home.path() / folder);
  write_themes(home.path() / "data");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  ::unsetenv("GTK_THEME");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);

  scrivela::harness::ToolkitProcess toolkit_process;
  auto x = std::make_unique<scrivela::harness::XServer>();
  ::setenv("DISPLAY", x->display().c_str(), 1);
  if (!vexo_platform::toolkit::start(&argc, &argv)) {
    std::fprintf(stderr, "no display for GTK\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
