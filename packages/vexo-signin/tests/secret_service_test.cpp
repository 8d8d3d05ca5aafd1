// Run by with_keyring.sh against a private gnome-keyring.
#include <gtest/gtest.h>

#include "test_support/temp_folder.hpp"
#include "vexo_signin/settings.hpp"

namespace vexo_signin::settings {
namespace {

// Without a store argument the token goes to the desktop keyring, which lies outside the temporary
// folder. The first call therefore clears what another test may have left, and the last one shows
// that forgetting nothing succeeds.
TEST(SecretService, TheTokenLivesInTheKeyring) {
  test_support::TempFolder home;
  auto file = home.path() / "settings.json";
  ASSERT_TRUE(forget_token_at(file));
  EXPECT_EQ(token_at(file), std::nullopt);
  ASSERT_TRUE(set_token_at(file, "tok-1"));
  EXPECT_EQ(token_at(file), "tok-1");
  ASSERT_TRUE(set_token_at(file, "tok-2"));  // replaces, never a second item
  EXPECT_EQ(token_at(file), "tok-2");
  ASSERT_TRUE(forget_token_at(file));
  EXPECT_EQ(token_at(file), std::nullopt);
  ASSERT_TRUE(forget_token_at(file));
}

// Reading is what moves the token: token_at answers it, puts it in the keyring and takes the key
// out of the file.
TEST(SecretService, ALegacyTokenMovesIntoTheKeyring) {
  test_support::TempFolder home;
  auto file = home.path() / "settings.json";
  ASSERT_TRUE(set_at(file, "accountToken", "legacy"));
  EXPECT_EQ(token_at(file), "legacy");
  EXPECT_FALSE(read_at(file).contains("accountToken"));
  auto store = desktop_secret_store();
  auto held = store->lookup();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, "legacy");
  ASSERT_TRUE(forget_token_at(file));
}

}  // namespace
}  // namespace vexo_signin::settings
