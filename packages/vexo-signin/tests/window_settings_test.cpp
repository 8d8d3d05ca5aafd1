/*
 * Checks which settings keys the page may reach and how the system browser is started. The
 * settings tests write to a temporary XDG_CONFIG_HOME, once through the unrestricted calls and
 * once through the window calls, then compare what is stored. The browser tests share a fixture
 * that puts a recording script named xdg-open first on PATH. Launches are detached, so those tests
 * poll or sleep before they judge the record.
 */
#include "vexo_signin/window_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support/env_scope.hpp"
#include "test_support/temp_folder.hpp"

namespace vexo_signin::settings {
namespace {
using test_support::EnvScope;
using test_support::TempFolder;

// The "ui." prefix needs 1 to 64 further characters: 64 letters pass and 65 fail, as do a space
// and a non-ASCII letter. Names without the dot are matched whole and by case, so "uiTheme" passes
// and "uitheme" does not. "accountSite" is the one key here that can be read but not written.
TEST(WindowSettings, WhichKeysThePageMayReadAndWrite) {
  struct Case {
    std::string key;
    bool read;
    bool write;
  };
  const std::vector<Case> cases = {
      {"ui.", false, false},
      {"ui.a", true, true},
      {"ui." + std::string(64, 'a'), true, true},
      {"ui." + std::string(65, 'a'), false, false},
      {"ui.a-b_c.D9", true, true},
      {"ui.a b", false, false},
      {"ui.é", false, false},
      {"UI.a", false, false},
      {"uitheme", false, false},
      {"uiTheme", true, true},
      {"titlebar", true, true},
      {"viewPrefs", true, true},
      {"accountName", true, true},
      {"accountState", true, true},
      {"accountCache", true, true},
      {"accountSite", true, false},
      {"accountToken", false, false},
      {"citeLocalOnly", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_may_read(c.key), c.read) << c.key;
    EXPECT_EQ(window_may_write(c.key), c.write) << c.key;
  }
}

TEST(WindowSettings, RefusedKeysLeaveTheFileAlone) {
  TempFolder home;
  EnvScope env;
  env.set("XDG_CONFIG_HOME", home.path().string());
  // The unrestricted set stores a key the window calls refuse, so the refusal below cannot come
  // from the key being absent.
  ASSERT_TRUE(set("citeLocalOnly", nlohmann::json::array({"A"})));
  EXPECT_EQ(window_get(APP_ID, "citeLocalOnly").error(), NOT_FOR_WINDOW);
  EXPECT_EQ(window_set(APP_ID, "accountToken", "x").error(), NOT_FOR_WINDOW);
  EXPECT_EQ(window_set(APP_ID, "accountSite", "https://x").error(), NOT_FOR_WINDOW);
  EXPECT_FALSE(read().contains("accountToken"));
  ASSERT_TRUE(window_set(APP_ID, "titlebar", "system"));
  ASSERT_TRUE(window_set(APP_ID, "titlebar", nullptr));
  // Storing null is accepted, and reading the key back then succeeds with a JSON null instead of
  // an error.
  EXPECT_EQ(*window_get(APP_ID, "titlebar"), nullptr);
  EXPECT_EQ(read().at("citeLocalOnly"), nlohmann::json::array({"A"}));
}

// A stand-in xdg-open that records its arguments, one per line.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    // Each argument gets its own line, so an address split in two would show up as an extra line.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                    << record.string() << "'\n";
    ::chmod((bin / "xdg-open").c_str(), 0755);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
  }
  // The arguments recorded once the stand-in has run (it runs detached).
  std::string recorded(std::size_t lines) {
    // Polls up to 200 times, 20 ms apart, so about 4 seconds at worst. The closing text then fails
    // the caller's comparison.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(record);
      std::stringstream text;
      text << in.rdbuf();
      std::string s = text.str();
      if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(nothing recorded)";
  }
  // Must stay above bin and record: members are initialised in declaration order and both paths
  // are built from it.
  TempFolder home;
  std::filesystem::path bin = home.path() / "bin";
  std::filesystem::path record = home.path() / "opened";
  EnvScope env;
};

TEST_F(Browser, SecureAddressesGoToXdgOpenAsOneArgument) {
  ASSERT_TRUE(open_in_browser(" https://x "));
  ASSERT_TRUE(open_in_browser("https://"));
  ASSERT_TRUE(open_in_browser("http://127.0.0.1:8080/x; touch y"));
  // Surrounding spaces are trimmed, while the inner space and semicolon stay within one argument.
  EXPECT_EQ(recorded(3), "https://x\nhttps://\nhttp://127.0.0.1:8080/x; touch y\n");
  // A shell would have run "touch y" and left this file in the working directory.
  EXPECT_FALSE(std::filesystem::exists("y"));
}

TEST_F(Browser, OtherAddressesAreRefusedAndStartNothing) {
  // Plain http to the loopback address is refused here without a port, though the test above
  // passes one with a port.
  for (const char* address : {"http://127.0.0.1", "http://example.org", "HTTPS://x", "file:///etc/passwd", ""}) {
    auto opened = open_in_browser(address);
    ASSERT_FALSE(opened) << address;
    EXPECT_EQ(opened.error(), "Only a secure web address can be opened");
  }
  // A launch made by mistake would be detached, so it gets time to write before its absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(Browser, NoXdgOpenIsNamed) {
  // This folder holds only the bin directory, so the lookup of xdg-open finds nothing.
  env.set("PATH", home.path().string());
  auto opened = open_in_browser("https://x");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Could not open the browser: ")) << opened.error();
}

}  // namespace
}  // namespace vexo_signin::settings
