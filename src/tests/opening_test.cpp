// Opening libraries and reading them, through the headless driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/opening.hpp"
#include "driver.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/library.hpp"

using vexo_cite::Json;
using vexo_cite::Kind;

namespace {

// Reads the raw bytes, so that comparisons see line endings too; a file that cannot be opened
// reads as an empty string.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct stat stat_of(const std::filesystem::path& file) {
  // The "struct" keyword is needed, since the function of the same name hides the type. The braces
  // zero the record before the call fills it.
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info;
}

const Json OPEN = Json{{"cmd", "open_default_library"}};

}  // namespace

class Opening : public DriverHome {
 protected:
  // The recent-documents log the suite shares, under this home's state folder.
  std::filesystem::path recent_log() const { return root / "state" / "kestrovane" / "recent" / "cite.jsonl"; }
};

// Compares the answers as raw text and not as parsed JSON, so the order of the keys and the
// spacing are held fixed as well.
TEST_F(Opening, DefaultLibraryIsCreatedOnceAndOpenedEveryTime) {
  auto answers = run_lines({OPEN.dump(), OPEN.dump()});
  ASSERT_EQ(answers.size(), 2u);
  const std::string id = Json::parse(answers[0])["ok"]["id"].get<std::string>();
  EXPECT_TRUE(vexo_cite::id::is_ulid(id)) << id;
  // The path goes through Json so that it is quoted and escaped just as in the answer; the rest is
  // written out by hand.
  EXPECT_EQ(answers[0], R"({"ok":{"id":")" + id + R"(","name":"Default.scvl","works":0,"collections":0,"path":)" +
                            Json(default_library().string()).dump() + "}}");
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_TRUE(std::filesystem::is_regular_file(default_library() / "library.json"));
  // A later run opens the same library.
  EXPECT_EQ(run_lines({OPEN.dump()}), std::vector<std::string>{answers[0]});
  std::ifstream log(recent_log());
  std::vector<Json> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(Json::parse(line));
  // Two openings in the first run and one in the second make three lines: opening again adds a
  // line and does not replace the earlier one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["app"], "cite");
  EXPECT_EQ(lines[0]["title"], "Default.scvl");
  // The log holds the canonical path, with symbolic links resolved, while the answer above gives
  // the path as it was built.
  EXPECT_EQ(lines[0]["path"], std::filesystem::canonical(default_library()).string());
}

TEST(OpeningFailure, NamesTheFolderOnce) {
  struct Case {
    std::string folder, reason, text;
  };
  // The folder goes in front as "folder: reason" unless the reason already contains it. An empty
  // folder adds nothing, not even the colon, so "No home folder" stays as it is.
  const std::vector<Case> cases{
      {"/x/Lib.scvl", "Read-only file system (os error 30)", "/x/Lib.scvl: Read-only file system (os error 30)"},
      // A reason that names the folder, or a file inside it, is already whole.
      {"/x/Lib.scvl", "/x/Lib.scvl has no library.json, so it is a folder and not a library",
       "/x/Lib.scvl has no library.json, so it is a folder and not a library"},
      {"/x/Lib.scvl", "Could not read /x/Lib.scvl/log/d.jsonl: Is a directory (os error 21)",
       "Could not read /x/Lib.scvl/log/d.jsonl: Is a directory (os error 21)"},
      {"", "No home folder", "No home folder"},
      // A name that is not UTF-8 is shown with the replacement character.
      {"/x/\xff.scvl", "Permission denied (os error 13)", "/x/\xEF\xBF\xBD.scvl: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrivela::opening_failure(c.folder, c.reason), c.text) << c.reason;
}

// The first run creates the library; the second meets it with its log folder replaced by a file of
// the same name.
TEST_F(Opening, AFailedOpeningNamesTheLibraryFolder) {
  // The default library's folder cannot be read: its log is a plain file.
  ASSERT_EQ(run({OPEN.dump()}).size(), 1u);
  std::filesystem::remove_all(default_library() / "log");
  { std::ofstream(default_library() / "log") << "x"; }
  auto answers = run({OPEN.dump()});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].contains("err")) << answers[0];
  const std::string text = answers[0]["err"].get<std::string>();
  const std::string folder = default_library().string();
  const auto at = text.find(folder);
  // The exact sentence is left open: the folder has to appear somewhere, and the doubled form
  // "folder: folder" must not.
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(folder + ": " + folder), std::string::npos) << text;
}

TEST_F(Opening, OpensWhenTheStateFolderIsARegularFile) {
  { std::ofstream(root / "state-file") << "x"; }
  // Nothing can be created beneath a regular file, so the recent-documents log cannot be written.
  // That must not stop the library from opening, nor change the file that is in the way.
  env["XDG_STATE_HOME"] = (root / "state-file").string();
  auto answers = run({OPEN.dump()});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(read_all(root / "state-file"), "x");
  // The log must not turn up in the usual state folder instead.
  EXPECT_FALSE(std::filesystem::exists(recent_log()));
}

TEST_F(Opening, UseLibraryAdoptsAnAccountIdOrRefusesIt) {
  // This call goes out without an opening before it, so there is no library to take the id.
  EXPECT_EQ(one("use_library", {{"id", "ABCDEFGHIJ"}}), R"({"err":"No library is open"})");

  const std::string first = run({OPEN.dump()})[0]["ok"]["id"].get<std::string>();
  const auto marker = default_library() / "library.json";
  const std::string before = read_all(marker);
  // One id is too short and the other is long enough but has a hyphen. Both are refused with the
  // id quoted in the sentence, and library.json keeps its bytes.
  for (const char* bad : {"short", "ABCDEFGHIJ-1"}) {
    auto answers = run({OPEN.dump(), call("use_library", {{"id", bad}})});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], (Json{{"err", std::string(bad) + " is not a library id, so nothing adopts it"}}));
    EXPECT_EQ(read_all(marker), before);
  }

  // Equal bytes alone would not show that the file was left alone. Replacing it by a rename would
  // change the inode, and rewriting it in place would change the modification time, so both are
  // compared.
  const auto unchanged = stat_of(marker);
  auto same = run({OPEN.dump(), call("use_library", {{"id", first}})});
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1], same[0]);
  const auto after = stat_of(marker);
  EXPECT_EQ(after.st_ino, unchanged.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, unchanged.st_mtim.tv_nsec);
  EXPECT_EQ(read_all(marker), before);

  // The adopted id need not be a ULID. The name still comes from the folder, and the last call
  // shows that the library stays usable in the same process after its id has changed.
  auto adopted = run({OPEN.dump(), call("use_library", {{"id", "AccountLibrary42"}}), call("list_works")});
  ASSERT_EQ(adopted.size(), 3u);
  EXPECT_EQ(adopted[1]["ok"]["id"], "AccountLibrary42");
  EXPECT_EQ(adopted[1]["ok"]["name"], "Default.scvl");
  EXPECT_EQ(adopted[2], (Json{{"ok", Json::array()}}));
  EXPECT_NE(read_all(marker).find("AccountLibrary42"), std::string::npos);
}

class Reading : public DefaultLibraryHome {};

TEST_F(Reading, DetailOfTheExampleWork) {
  // Covers the ways a field becomes text: the number 12 turns into "12", a null DOI is left out,
  // the date parts 2020 and 5 show the year alone, and names are trimmed and joined with a
  // semicolon.
  seed("W1", {{"title", "A"},
              {"volume", 12},
              {"DOI", nullptr},
              {"issued", {{"date-parts", Json::parse("[[2020, 5]]")}}},
              {"author", Json::parse(R"j([{"family":"Smith","given":"Jane"},{"literal":"  The Institute "}])j")}});
  // Taken after seeding and compared at the end, so that opening the library and reading a work
  // are shown to write nothing into its folder.
  const auto before = snapshot(default_library());
  auto lines = run_lines({OPEN.dump(), call("work_detail", {{"id", "W1"}})});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"j({"ok":{"id":"W1","fields":{"author":"Smith, Jane; The Institute","issued":"2020",)j"
                      R"j("title":"A","volume":"12"},"structured":[],"trashed":false,"note":null}})j");
  EXPECT_EQ(snapshot(default_library()), before);
}

TEST_F(Reading, DetailFieldCases) {
  struct Case {
    Json fields;
    Json expected_fields;
    Json expected_structured;
  };
  // Fields that give no text are named under "structured" instead: a name list with only blanks, a
  // date with only raw text, an empty list. "year" also supplies "issued" and wins over it, so
  // "2001" beside 1999 shows 1999 for both. False and 0.5 are plain values and become text.
  const std::vector<Case> cases = {
      {{{"title", "T"}, {"author", Json::parse(R"j([{"given":" "}])j")}}, {{"title", "T"}}, {"author"}},
      {{{"title", "T"}, {"author", "Someone, A."}}, {{"title", "T"}, {"author", "Someone, A."}}, Json::array()},
      {{{"year", "1999"}}, {{"year", "1999"}, {"issued", "1999"}}, Json::array()},
      {{{"issued", {{"raw", "spring"}}}}, Json::object(), {"issued"}},
      {{{"issued", "2001"}, {"year", 1999}}, {{"issued", "1999"}, {"year", "1999"}}, Json::array()},
      {{{"editor", Json::parse(R"j([{"family":"Ed","given":"It"}])j")}, {"keys", Json::array()}, {"flag", false},
        {"ratio", 0.5}},
       {{"editor", "Ed, It"}, {"flag", "false"}, {"ratio", "0.5"}},
       {"keys"}},
  };
  // All works are seeded before the one opening, and the calls go out in the same order, so answer
  // i belongs to case i and to work "W" plus i.
  for (std::size_t i = 0; i < cases.size(); ++i) seed("W" + std::to_string(i), cases[i].fields);
  std::vector<std::string> calls;
  for (std::size_t i = 0; i < cases.size(); ++i) calls.push_back(call("work_detail", {{"id", "W" + std::to_string(i)}}));
  auto answers = after_opening(calls);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i]["ok"]["fields"], cases[i].expected_fields) << cases[i].fields;
    EXPECT_EQ(answers[i]["ok"]["structured"], cases[i].expected_structured) << cases[i].fields;
  }
}

TEST_F(Reading, DetailNotesTrashAndMerges) {
  seed("W1", {{"title", "T"}});
  // The bodies of both notes are joined with an empty line between them and keep their own spaces,
  // hence the blank before and after "second".
  seed(Kind::note, "N1", {{"work", "W1"}, {"body", "first"}});
  seed(Kind::note, "N2", {{"work", "W1"}, {"body", " second "}});
  seed("W2", {{"title", "gone"}, {"deleted", true}});
  // A later seed call carries a later stamp, so this value wins over the earlier true and the work
  // is live again. The field itself remains and is shown as "false".
  seed("W2", {{"deleted", false}});
  seed("W3", {{"title", "same"}, {"rating", 5}});
  seed("W4", {{"title", "same"}, {"deleted", true}});
  // The pair's id has the smaller work id first. Asking for W4 then answers with W3, which is in
  // the trash because W4 was deleted and still shows the rating that was written to W3.
  seed(Kind::pair, "W3:W4", {{"relation", "same"}});
  auto answers = after_opening({call("work_detail", {{"id", "W1"}}), call("work_detail", {{"id", "W2"}}),
                                call("work_detail", {{"id", "W4"}}), call("work_detail", {{"id", "NOPE"}}),
                                call("list_works"), call("list_trash")});
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0]["ok"]["note"], "first\n\n second ");
  EXPECT_EQ(answers[1]["ok"]["fields"]["deleted"], "false");
  EXPECT_EQ(answers[1]["ok"]["trashed"], false);
  EXPECT_EQ(answers[2]["ok"]["id"], "W3");
  EXPECT_EQ(answers[2]["ok"]["trashed"], true);
  EXPECT_EQ(answers[2]["ok"]["fields"]["rating"], "5");
  EXPECT_EQ(answers[3], (Json{{"err", "No record NOPE"}}));
  std::vector<std::string> live, trash;
  for (const auto& row : answers[4]["ok"]) live.push_back(row["id"]);
  for (const auto& row : answers[5]["ok"]) trash.push_back(row["id"]);
  // Neither work has an author or a year, so the title decides: "gone" comes before "T" because
  // case is ignored.
  EXPECT_EQ(live, (std::vector<std::string>{"W2", "W1"}));
  EXPECT_EQ(trash, (std::vector<std::string>{"W3"}));
}

// An empty library answers its lists with empty arrays and not with errors; asking for one record
// is an error that names the id.
TEST_F(Reading, EmptyLibraryListsNothing) {
  auto answers = after_opening({call("list_works"), call("list_trash"), call("work_detail", {{"id", "W1"}})});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (Json{{"ok", Json::array()}}));
  EXPECT_EQ(answers[1], (Json{{"ok", Json::array()}}));
  EXPECT_EQ(answers[2], (Json{{"err", "No record W1"}}));
}

// A stray entry in the log folder once made the library unopenable with the
// system's words alone; now it is passed over and named as the library opens.
TEST_F(Opening, StrayEntriesOfTheLogFolderAreNamedAndPassedOver) {
  auto first = run_lines({OPEN.dump()});
  ASSERT_EQ(first.size(), 1u);
  const std::string id = Json::parse(first[0])["ok"]["id"].get<std::string>();
  const auto log = default_library() / "log";
  // Both names end in .jsonl like a device's log, so it is the kind of entry that rules them out
  // and not the name.
  std::filesystem::create_directories(log / "folder.jsonl");
  std::filesystem::create_symlink("nowhere.jsonl", log / "dangling.jsonl");
  auto answers = run_lines({OPEN.dump(), Json{{"cmd", "list_works"}}.dump()});
  ASSERT_EQ(answers.size(), 2u);
  // The folder was made first but is named second: the sentence lists the entries by name, each
  // with its own reason.
  const std::string skipped = "Passed over in the log folder, as they cannot be a device's log: " +
                              (log / "dangling.jsonl").string() + " (a symbolic link, not a file); " +
                              (log / "folder.jsonl").string() + " (a folder, not a file).";
  // Opening still succeeds and the notice travels in an extra "skipped" key. The key is absent
  // when there is nothing to report, as the exact text in the first test of this suite shows.
  EXPECT_EQ(Json::parse(answers[0]),
            (Json{{"ok",
                   {{"id", id},
                    {"name", "Default.scvl"},
                    {"works", 0},
                    {"collections", 0},
                    {"path", default_library().string()},
                    {"skipped", skipped}}}}));
  EXPECT_EQ(answers[1], R"({"ok":[]})");
}
