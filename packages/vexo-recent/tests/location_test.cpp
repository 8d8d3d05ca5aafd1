/*
 * Checks where the logs are placed for different environments, and the text form of paths. The
 * first test goes from the variables through `state_root` to the full log path; the second builds
 * real folders, a link and a badly encoded name for `canonical_string` to resolve.
 */
#include "vexo_recent/location.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support/env_scope.hpp"
#include "test_support/temp_folder.hpp"

using test_support::EnvScope;
using test_support::TempFolder;

using namespace vexo_recent;
namespace fs = std::filesystem;

TEST(RecentLocation, StateRootFromTheEnvironment) {
  EnvScope env;
  const struct {
    std::optional<std::string> state, home;
    std::optional<fs::path> log;
  } cases[] = {
      {"/tmp/s", "/home/u", "/tmp/s/kestrovane/recent/cite.jsonl"},
      {std::nullopt, "/home/u", "/home/u/.local/state/kestrovane/recent/cite.jsonl"},
      {"", "/home/u", "/home/u/.local/state/kestrovane/recent/cite.jsonl"},  // empty is unset
      {"/tmp/s", std::nullopt, "/tmp/s/kestrovane/recent/cite.jsonl"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    env.set("XDG_STATE_HOME", c.state);
    env.set("HOME", c.home);
    const auto root = state_root();
    // Stops the test on a mismatch, so that `*c.log` below is read only when it holds a path.
    ASSERT_EQ(root.has_value(), c.log.has_value()) << c.state.value_or("(unset)");
    if (root) {
      EXPECT_EQ(log_path(*root, "cite"), *c.log) << c.state.value_or("(unset)");
    }
  }
}

TEST(RecentLocation, CanonicalTextResolvesAndReplacesBrokenBytes) {
  TempFolder scratch;
  const fs::path real = scratch / "Library";
  fs::create_directories(real / "inner");
  fs::create_directory_symlink(real, scratch / "link");
  // The three bytes F0 9F 93 begin a four-byte character and together become one U+FFFD; the stray
  // FF becomes a second one.
  const std::string broken = "Bibli\xF0\x9F\x93 \xFF";  // a character cut off, a stray byte
  fs::create_directory(scratch / broken);
  // The scratch folder may itself be reached through a link, so the expected texts start from its
  // resolved form.
  const std::string base = fs::canonical(scratch.path()).string();

  const struct {
    fs::path given;
    std::string text;
  } cases[] = {
      {scratch / "link", base + "/Library"},
      {scratch.path() / "Library/inner/../inner/.", base + "/Library/inner"},
      {scratch / broken, base + "/Bibli\xEF\xBF\xBD \xEF\xBF\xBD"},
      {"/no/such/../place", "/no/such/../place"},  // left as given when it cannot be resolved
      {"relative\xC3", "relative\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_string(c.given), c.text) << c.given;
}
