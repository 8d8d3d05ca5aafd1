/*
 * Checks the settings file and the handling of the token: the exact bytes written, how damaged or
 * missing files read, where the folder lies, and whether simultaneous changes survive. Many tests
 * change a file in a temporary folder through set_at and then look at its raw bytes, mode or
 * inode; the folder tests go through environment variables instead. The token tests add an
 * in-memory store that can be told to refuse, and check whether the store or the file holds the
 * token afterwards.
 */
#include "vexo_signin/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support/env_scope.hpp"
#include "test_support/temp_folder.hpp"

namespace vexo_signin::settings {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test_support::EnvScope;
using test_support::TempFolder;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Tells a replaced file from one written in place: a new file renamed over the old one has another
// inode.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

class Settings : public ::testing::Test {
 protected:
  TempFolder home;
  fs::path file = home.path() / "settings.json";
};

// A umask of 022 would let a new file be readable by everyone, so mode 0600 has to come from the
// writer itself.
TEST_F(Settings, WritesTheExactPrettyFormPrivateAndWithoutTemporaryFile) {
  mode_t old = ::umask(022);
  ASSERT_TRUE(set_at(file, "titlebar", "system"));
  ::umask(old);
  EXPECT_EQ(slurp(file), "{\n  \"titlebar\": \"system\"\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(home.path() / "settings.json.part"));
}

// The keys go in as b, a, é and come out as a, b, é, since é begins with a byte above ASCII. A
// newline takes its short escape, control character 1 has only the long form, and é itself is
// written unescaped.
TEST_F(Settings, KeysComeOutInByteOrderAtEveryDepthWithShortEscapes) {
  json nested = json::parse(R"({"b":1,"a":{"z":[],"y":{}},"é":"\u0001\n\"é"})");
  ASSERT_TRUE(set_at(file, "viewPrefs", nested));
  EXPECT_EQ(slurp(file),
            "{\n  \"viewPrefs\": {\n    \"a\": {\n      \"y\": {},\n      \"z\": []\n    },\n    \"b\": 1,\n"
            "    \"é\": \"\\u0001\\n\\\"é\"\n  }\n}");
}

TEST_F(Settings, EveryChangeRewritesAndNullRemoves) {
  ASSERT_TRUE(set_at(file, "titlebar", "system"));
  ino_t first = inode_of(file);
  ASSERT_TRUE(set_at(file, "titlebar", "system"));
  EXPECT_NE(inode_of(file), first);  // the same value still rewrites the file
  ASSERT_TRUE(set_at(file, "uiTheme", "dark"));
  ASSERT_TRUE(set_at(file, "titlebar", nullptr));
  EXPECT_EQ(slurp(file), "{\n  \"uiTheme\": \"dark\"\n}");
}

TEST_F(Settings, RemovingAnAbsentKeyWithNoFileWritesAnEmptyObject) {
  ASSERT_TRUE(set_at(file, "titlebar", nullptr));
  EXPECT_EQ(slurp(file), "{}");
}

// The object must be the whole content. Text after it, a byte that is not UTF-8, another JSON type
// and an empty file all give an empty map and no error.
TEST_F(Settings, WhatIsNotAnObjectReadsAsEmpty) {
  const std::vector<std::string> unreadable = {"[1,2]", "not json", "{\"a\":\"\xff\"}", "42", "{\"a\":1} x", ""};
  for (const std::string& bytes : unreadable) {
    put(file, bytes);
    EXPECT_TRUE(read_at(file).empty()) << bytes;
  }
  EXPECT_TRUE(read_at(home.path() / "missing.json").empty());
}

// read_at keeps the stored null as an entry, so contains() is true for such a key; a caller has to
// look at the value as well.
TEST_F(Settings, ALaterDuplicateWinsAndAStoredNullReadsAsAbsent) {
  put(file, R"({"titlebar":"system","titlebar":"integrated","uiTheme":null})");
  Map map = read_at(file);
  EXPECT_EQ(map.at("titlebar"), "integrated");
  EXPECT_TRUE(map.at("uiTheme").is_null());
}

// The doubled comma spoils the whole file, so the change starts from an empty map and the other
// keys are lost from settings.json. The copy beside it keeps the old bytes exactly.
TEST_F(Settings, AnUnreadableFileIsKeptAsideBeforeAChangeReplacesIt) {
  const std::string damaged = "{\"accountSite\": \"https://example.org\", \"citeLocalOnly\": [\"A\"],, }";
  put(file, damaged);
  ASSERT_TRUE(set_at(file, "titlebar", "system"));
  EXPECT_EQ(slurp(file), "{\n  \"titlebar\": \"system\"\n}");
  EXPECT_EQ(slurp(home.path() / "settings.json.bad"), damaged);
  // A readable file is never copied aside.
  ASSERT_TRUE(set_at(file, "uiTheme", "dark"));
  EXPECT_EQ(slurp(home.path() / "settings.json.bad"), damaged);
}

TEST_F(Settings, AFileHoldingALegacyTokenIsMadePrivateWhenRead) {
  put(file, R"({"accountToken":"secret"})");
  ::chmod(file.c_str(), 0644);
  read_at(file);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(SettingsPlace, ConfigFolderFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* database;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"/x/config", "/home/u", "/db", fs::path("/x/config")},
      {"relative", "/home/u", "/db", fs::path("/home/u/.config")},
      {"", "/home/u", "/db", fs::path("/home/u/.config")},
      {nullptr, "", "/db", fs::path("/db/.config")},
      {nullptr, nullptr, nullptr, std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(config_folder(c.xdg, c.home, c.database), c.expected);
}

// An empty XDG_CONFIG_HOME counts as unset, so the path falls under HOME. Reading creates the
// folder but not the file, which comes with the first set.
TEST(SettingsPlace, ALookupMakesTheFolderAndNoFile) {
  TempFolder home;
  EnvScope env;
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_TRUE(get("titlebar").is_null());
  EXPECT_TRUE(fs::is_directory(home.path() / ".config/org.kestrovane.cite"));
  EXPECT_FALSE(fs::exists(home.path() / ".config/org.kestrovane.cite/settings.json"));
  ASSERT_TRUE(set("titlebar", "integrated"));
  EXPECT_EQ(get("titlebar"), "integrated");
}

// A plain file stands where the parent folder should be, so nothing can be created below it. A
// change reports the failure, while read() just gives an empty map.
TEST(SettingsPlace, AFolderThatCannotBeMadeIsNamed) {
  TempFolder home;
  EnvScope env;
  put(home.path() / "config", "a file where the folder goes");
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  auto path = settings_path();
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("Failed to create app config dir: ")) << path.error();
  EXPECT_FALSE(set("titlebar", "system"));
  EXPECT_TRUE(read().empty());
}

// Processes and threads changing their own keys at once lose nothing, and a
// reader beside them only ever sees whole files.
TEST_F(Settings, ConcurrentChangesLoseNothing) {
  constexpr int ROUNDS = 40;
  std::vector<pid_t> children;
  // The children are forked before this test starts a thread: a child gets only the calling
  // thread, and a lock held by another would stay locked in it.
  for (int p = 0; p < 4; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < ROUNDS; ++i) {
        // _exit leaves at once, so the child does not run the test program's exit handlers or
        // flush its copied output buffers.
        if (!set_at(file, "ui.process" + std::to_string(p), i)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file, std::ios::binary);
      // The file may not exist until the first change lands; that is not a torn read.
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      if (!json::accept(text.str())) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) ASSERT_TRUE(set_at(file, "ui.thread" + std::to_string(t), i));
    });
  }
  for (auto& w : writers) w.join();
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The reader stops only after the writers and children have finished, so it runs beside all
  // their changes.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  Map map = read_at(file);
  for (int i = 0; i < 4; ++i) {
    // Each writer counts from 0 to 39, so its key must end at 39. A smaller number, or the null
    // that map[] gives for a missing key, means that one writer overwrote another's change.
    EXPECT_EQ(map["ui.process" + std::to_string(i)], ROUNDS - 1);
    EXPECT_EQ(map["ui.thread" + std::to_string(i)], ROUNDS - 1);
  }
}

class Token : public Settings {
 protected:
  MemorySecretStore store;
};

// The first token_at does the move. The second finds no key in the file and answers from the
// store.
TEST_F(Token, ALegacyTokenMovesIntoTheStoreAndLeavesTheFile) {
  put(file, R"({"accountToken":"abc","titlebar":"system"})");
  EXPECT_EQ(token_at(file, store), "abc");
  EXPECT_EQ(store.secret, "abc");
  EXPECT_EQ(slurp(file), "{\n  \"titlebar\": \"system\"\n}");
  EXPECT_EQ(token_at(file, store), "abc");
}

TEST_F(Token, AnEmptyLegacyTokenIsNoToken) {
  put(file, R"({"accountToken":""})");
  EXPECT_EQ(token_at(file, store), std::nullopt);
  EXPECT_EQ(store.secret, std::nullopt);
}

// The key may leave the file only after the store has taken the token, or the last copy would be
// lost.
TEST_F(Token, AStoreThatRefusesStillAnswersTheLegacyTokenAndKeepsIt) {
  put(file, R"({"accountToken":"abc"})");
  store.refuse = "No secret store answers";
  EXPECT_EQ(token_at(file, store), "abc");
  EXPECT_TRUE(read_at(file).contains("accountToken"));  // tried again next time
}

// Three different values show which one is answered: the file's "old" and the store's "older" must
// both give way.
TEST_F(Token, ANewTokenReplacesTheItemAndRemovesALegacyKey) {
  put(file, R"({"accountToken":"old"})");
  store.secret = "older";
  ASSERT_TRUE(set_token_at(file, "new", store));
  EXPECT_EQ(store.secret, "new");
  EXPECT_FALSE(read_at(file).contains("accountToken"));
  EXPECT_EQ(token_at(file, store), "new");
}

// The store's own message is passed on unchanged, and the token is not written to the file as a
// way out.
TEST_F(Token, ARefusingStoreFailsTheNewTokenAndNothingReachesTheFile) {
  store.refuse = "The keyring is locked";
  auto kept = set_token_at(file, "new", store);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "The keyring is locked");
  EXPECT_EQ(slurp(file).find("new"), std::string::npos);
}

// The first call finds neither a file nor an item and still succeeds. The second has to clear both
// places and leave the other key alone.
TEST_F(Token, ForgettingWithNoItemSucceedsAndDropsALegacyKey) {
  ASSERT_TRUE(forget_token_at(file, store));
  put(file, R"({"accountToken":"abc","uiTheme":"x"})");
  store.secret = "abc";
  ASSERT_TRUE(forget_token_at(file, store));
  EXPECT_EQ(store.secret, std::nullopt);
  EXPECT_EQ(slurp(file), "{\n  \"uiTheme\": \"x\"\n}");
}

}  // namespace
}  // namespace vexo_signin::settings
