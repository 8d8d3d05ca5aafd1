// Libraries kept on this computer: "library_syncs" and "set_library_syncs"
// through the headless driver on a temporary library and settings file.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/sync.hpp"
#include "driver.hpp"

namespace fs = std::filesystem;
using vexo_cite::Json;

namespace {

// Each test arranges the settings file, talks to the driver in one run, then reads the file back,
// so both the answers and what reached the disk are checked.
class LocalOnly : public DefaultLibraryHome {
 protected:
  fs::path settings_file() const { return root / "config" / "org.kestrovane.cite" / "settings.json"; }
  void write_settings(const Json& settings) {
    fs::create_directories(settings_file().parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before a driver starts.
    std::ofstream(settings_file()) << settings.dump();
  }
  Json settings() {
    std::ifstream in(settings_file());
    // Parsing with exceptions off turns a missing or broken file into a discarded value, which
    // equals no expected object, so the comparison fails instead of throwing.
    return Json::parse(in, nullptr, false);
  }
  static std::string syncs() { return call("library_syncs"); }
  static std::string set(bool on) { return call("set_library_syncs", {{"on", on}}); }
  static Json ok(const Json& value) { return Json{{"ok", value}}; }
};

// No settings are written first: a library that is not listed syncs, and turning sync on still
// creates the file, with an empty list.
TEST_F(LocalOnly, AFirstRunSyncsAndTurningSyncOnWritesAnEmptyList) {
  EXPECT_EQ(after_opening({syncs(), set(true), syncs()}), (std::vector<Json>{ok(true), ok(true), ok(true)}));
  EXPECT_EQ(settings(), (Json{{"citeLocalOnly", Json::array()}}));
}

TEST_F(LocalOnly, TheListIsReadAndWrittenAsTheUserExpects) {
  const std::string id = library.id;
  struct Case {
    std::string what;
    Json before;  // "citeLocalOnly" before the calls
    std::vector<std::string> calls;
    std::vector<Json> answers;
    Json after;
  };
  // In the first case the list A, id, B becomes A, B, id: the id is taken out and put at the end,
  // and the second call leaves the list as it is.
  const std::vector<Case> cases = {
      {"off twice leaves the id once, at the end", Json::array({"A", id, "B"}),
       {set(false), set(false), syncs()}, {ok(false), ok(false), ok(false)}, Json::array({"A", "B", id})},
      {"an id listed twice is off; on removes both", Json::array({"A", id, "B", id}),
       {syncs(), set(true), syncs()}, {ok(false), ok(true), ok(true)}, Json::array({"A", "B"})},
      {"a text is no list, and is replaced by one", "not a list",
       {syncs(), set(false)}, {ok(true), ok(false)}, Json::array({id})},
      {"numbers are ignored and gone at the next write", Json::array({1, id, 2.5, "A"}),
       {syncs(), set(true)}, {ok(false), ok(true)}, Json::array({"A"})},
      {"another library's id leaves this one syncing", Json::array({"01HW0000000000000000000OTH"}),
       {syncs(), set(true)}, {ok(true), ok(true)}, Json::array({"01HW0000000000000000000OTH"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The unrelated "titlebar" key must come through each write untouched, as the last comparison
    // of the loop checks.
    write_settings({{"citeLocalOnly", c.before}, {"titlebar", "system"}});
    EXPECT_EQ(after_opening(c.calls), c.answers);
    EXPECT_EQ(settings(), (Json{{"citeLocalOnly", c.after}, {"titlebar", "system"}}));
  }
}

TEST_F(LocalOnly, AFailedWriteAnswersTheStoresSentenceAndChangesNothing) {
  write_settings({{"citeLocalOnly", Json::array({"A"})}});
  // A folder where the partial file would go makes the write fail. The later "library_syncs" still
  // answers true, so the refused change is not kept in the running process either.
  fs::create_directories(root / "config" / "org.kestrovane.cite" / "settings.json.part");
  EXPECT_EQ(after_opening({set(false), syncs()}), (std::vector<Json>{{{"err", "Is a directory"}}, ok(true)}));
  EXPECT_EQ(settings(), (Json{{"citeLocalOnly", Json::array({"A"})}}));
}

TEST_F(LocalOnly, TheReasonNamesOnlyAListedLibraryThatOpens) {
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  // This case runs in the test's own process, so XDG_CONFIG_HOME has to point at the folder of
  // settings_file() before the app looks for its settings.
  const scrivela::App app;
  EXPECT_EQ(scrivela::local_only_reason(app, library.path), std::nullopt);
  write_settings({{"citeLocalOnly", Json::array({library.id})}});
  EXPECT_EQ(scrivela::local_only_reason(app, library.path),
            "This library stays on this computer. Turn sync on for it to keep it in your account.");
  // The id is still listed after this, but the library no longer opens, so there is no reason to
  // give.
  fs::remove_all(library.path);
  EXPECT_EQ(scrivela::local_only_reason(app, library.path), std::nullopt);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
