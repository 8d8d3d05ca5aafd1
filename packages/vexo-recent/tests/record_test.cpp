/*
 * Exercises recording, reading and compaction on real files in a scratch state folder. Most tests
 * record through the public call, then read the log back with `lines` and `from_line`, or compare
 * its raw bytes. Logs close to the 200-line limit are written directly, so that one or two records
 * reach the compaction. Further tests cover a pipe in the log's place, refused paths and two
 * threads recording at once.
 */
#include "vexo_recent/recent.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "test_support/env_scope.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_recent/entry.hpp"
#include "vexo_recent/location.hpp"

using test_support::EnvScope;
using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_recent;
namespace fs = std::filesystem;

namespace {

const std::string REFUSED = "Kestrovane refused an invalid recent document";

// A scratch folder whose "state" folder is XDG_STATE_HOME for the test.
class RecentLog : public ::testing::Test {
 protected:
  // Must stay declared before `log`, whose initialiser uses it: members are initialised in
  // declaration order.
  TempFolder scratch;
  EnvScope env;
  fs::path log = scratch / "state/kestrovane/recent/cite.jsonl";

  // Sets the variable without creating the folder, so a test can tell from its absence that
  // nothing was written.
  void SetUp() override { env.set("XDG_STATE_HOME", (scratch / "state").string()); }

  // Answers the resolved path, which can be compared directly with the path text stored in an
  // entry when the name is valid UTF-8.
  fs::path folder(const std::string& name) {
    fs::create_directories(scratch / name);
    return fs::canonical(scratch / name);
  }

  // Sorted because directory iteration has no fixed order. A temporary file left behind by a
  // compaction would show up here.
  std::vector<std::string> names_beside_log() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(log.parent_path())) names.push_back(item.path().filename());
    std::ranges::sort(names);
    return names;
  }
};

// YYYY-MM-DDTHH:MM:SSZ, with digits where the 9s are.
bool utc_second_form(std::string_view text) {
  constexpr std::string_view form = "9999-99-99T99:99:99Z";
  // Equal lengths are settled first, so the loop can index `text` by positions in `form`.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
  return true;
}

// Tells an append from a rewrite: appending keeps the file's inode, while a compaction renames a
// new file over the log.
ino_t inode(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_ino;
}

std::string entry_line(int n) {
  // The path repeats after 60 numbers while the title keeps the number itself: 61 gives "/docs/1"
  // with title "t61".
  return to_line({"cite", "/docs/" + std::to_string(n % 60), "t" + std::to_string(n), "2026-01-01T00:00:00Z"});
}

// Runs `work` in a child process and answers its exit status, or -1 when it
// had not ended after a minute (a call stuck for good, not a slow one).
template <typename Work>
int exit_status_of(Work work) {
  const pid_t child = ::fork();
  // `_exit` ends the child without running the exit handlers or flushing the stdio buffers it
  // inherited from the test program.
  if (child == 0) ::_exit(work());
  // 600 waits of 100 ms make up the minute.
  for (int waited = 0; waited < 600; ++waited) {
    int status = 0;
    // A child ended by a signal answers -2, so a crash is not mistaken for a hang or for an exit
    // status.
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    ::usleep(100'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

}  // namespace

TEST_F(RecentLog, APipeAtTheLogIsAFailureNotAWait) {
  const fs::path library = folder("Library");
  fs::create_directories(log.parent_path());
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // 0: refused at once; 1: recorded into the pipe (impossible); -1: hung.
  EXPECT_EQ(exit_status_of([&] { return record("cite", library, "Library") ? 1 : 0; }), 0);
  // Reading is tried in a child as well, since a blocking open of a pipe without a writer would
  // hang the whole test run.
  EXPECT_EQ(exit_status_of([&] { return lines(log).empty() ? 0 : 1; }), 0);
  struct stat info {};
  // `lstat` looks at the name itself, so a link put in the pipe's place would not pass.
  ASSERT_EQ(::lstat(log.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));  // left as it was
}

TEST_F(RecentLog, LandsUnderTheStateRootOrNowhere) {
  const fs::path start = scratch / "start";
  fs::create_directories(start);
  const fs::path before = fs::current_path();
  fs::current_path(start);  // a relative root would land here
  const fs::path library = folder("Library");
  const struct {
    std::optional<std::string> state, home;
    // Inside the loop `c.log` is the expected place for that case, not the fixture's `log`; no
    // value means that recording must fail.
    std::optional<fs::path> log;
  } cases[] = {
      {(scratch / "s").string(), (scratch / "u").string(), scratch / "s/kestrovane/recent/cite.jsonl"},
      {std::nullopt, (scratch / "u").string(), scratch / "u/.local/state/kestrovane/recent/cite.jsonl"},
      {"", (scratch / "e").string(), scratch / "e/.local/state/kestrovane/recent/cite.jsonl"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    env.set("XDG_STATE_HOME", c.state);
    env.set("HOME", c.home);
    const auto recorded = record("cite", library, "Library");
    if (c.log) {
      ASSERT_TRUE(recorded) << recorded.error().text;
      EXPECT_EQ(lines(*c.log).size(), 1u) << *c.log;
    } else {
      ASSERT_FALSE(recorded);
      EXPECT_EQ(recorded.error().text, "Kestrovane has no state directory for recent files");
    }
    // Checked after successes and failures alike: a root built from an empty variable would be
    // relative and leave files in the current folder.
    EXPECT_TRUE(fs::is_empty(start)) << c.state.value_or("(unset)");
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(before);
}

TEST_F(RecentLog, EachAppOpensItsOwnKindOfPath) {
  const fs::path library = folder("Library");
  write_bytes(scratch / "paper.odt", "text");
  fs::create_symlink(scratch / "paper.odt", scratch / "paper-link.odt");
  fs::create_directory_symlink(library, scratch / "library-link");

  // Covers a wrong kind of path, a missing path and an unknown application. Names match exactly,
  // so "Cite" is refused, and "../cite" is turned away before it can become part of a file name.
  const struct {
    std::string app;
    fs::path path;
  } refused[] = {
      {"cite", scratch / "paper.odt"},  {"cite", scratch / "paper-link.odt"}, {"cite", scratch / "missing"},
      {"cite", ""},                     {"write", library},                   {"write", scratch / "missing.odt"},
      {"zotero", library},              {"", library},                        {"../cite", library},
      {"Cite", library},
  };
  // Has to run before the accepted cases, which create the state folder whose absence is checked
  // here.
  for (const auto& c : refused) {
    const auto recorded = record(c.app, c.path, "title");
    ASSERT_FALSE(recorded) << c.app << " " << c.path;
    EXPECT_EQ(recorded.error().text, REFUSED);
    EXPECT_FALSE(fs::exists(scratch / "state")) << c.app << " " << c.path;  // nothing written
  }

  const struct {
    std::string app;
    fs::path path;
  } accepted[] = {
      {"cite", library},   {"cite", scratch / "library-link"}, {"write", scratch / "paper.odt"},
      {"sheet", scratch / "paper-link.odt"}, {"slides", scratch / "paper.odt"}, {"draw", scratch / "paper.odt"},
      {"notes", scratch / "paper.odt"},      {"read", scratch / "paper.odt"},
  };
  for (const auto& c : accepted) {
    const auto recorded = record(c.app, c.path, "title");
    EXPECT_TRUE(recorded) << c.app << " " << c.path << ": " << recorded.error().text;
    EXPECT_EQ(lines(scratch / "state/kestrovane/recent" / (c.app + ".jsonl")).empty(), false) << c.app;
  }
  // The library and the link to it were both recorded for "cite". They resolve to one path, yet
  // stay two lines, because doubles are merged only by a compaction.
  EXPECT_EQ(lines(log).size(), 2u);
}

TEST_F(RecentLog, RecordsTheResolvedPathAndTrimmedTitle) {
  const fs::path library = folder("Biblioth\xC3\xA8que");
  // E2 82 is a three-byte character without its last byte; the stored path shows one U+FFFD for
  // the pair.
  const fs::path broken = folder("Cut \xE2\x82");
  fs::create_directory_symlink(library, scratch / "link");
  const std::string base = fs::canonical(scratch.path()).string();

  // The second title is wrapped in an ideographic space and a no-break space, so trimming has to
  // go beyond ASCII blanks.
  const struct {
    fs::path given;
    std::string title;
    std::string path, stored_title;
  } cases[] = {
      {scratch / "link", "  \n My Library \t\n", base + "/Biblioth\xC3\xA8que", "My Library"},
      {scratch.path() / "Cut \xE2\x82/../Biblioth\xC3\xA8que", "\xE3\x80\x80Th\xC3\xA8se\xC2\xA0", base + "/Biblioth\xC3\xA8que",
       "Th\xC3\xA8se"},
      {broken, "Cut", base + "/Cut \xEF\xBF\xBD", "Cut"},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(record("cite", c.given, c.title));
    const auto end = std::chrono::system_clock::now();
    const auto all = lines(log);
    // One more line per record: the first two cases share a resolved path and still add a line
    // each.
    ASSERT_EQ(all.size(), ++count);
    const auto entry = from_line(all.back());
    ASSERT_TRUE(entry) << all.back();
    EXPECT_EQ(entry->path, c.path);
    EXPECT_EQ(entry->title, c.stored_title);
    EXPECT_TRUE(utc_second_form(entry->opened)) << entry->opened;
    // Comparing the texts compares the times, because the form has fixed width and runs from year
    // to second. Both bounds are cut to whole seconds like the entry, so a record within the same
    // second passes.
    EXPECT_GE(entry->opened, opened_text(start));
    EXPECT_LE(entry->opened, opened_text(end));
    // Written back in the line form, byte for byte.
    EXPECT_EQ(all.back() + "\n", to_line(*entry));
  }
}

TEST_F(RecentLog, LeftAloneAt200LinesAndCompactedAt201) {
  const fs::path library = folder("Library");
  std::string old;
  // 199 copies of one entry: the first record brings the log to 200 lines, which is still allowed,
  // and the second to 201.
  for (int n = 0; n < 199; ++n) old += entry_line(0);
  write_bytes(log, old);
  const ino_t first = inode(log);

  ASSERT_TRUE(record("cite", library, "Library"));
  const std::string after200 = read_bytes(log);
  EXPECT_EQ(inode(log), first);  // appended to, not rewritten
  ASSERT_EQ(lines(log).size(), 200u);
  EXPECT_EQ(after200.substr(0, old.size()), old);

  ASSERT_TRUE(record("cite", library, "Library again"));
  const auto compacted = lines(log);
  // The 201 lines hold two distinct paths, "/docs/0" and the library, so two entries remain, with
  // the later title for the library.
  ASSERT_EQ(compacted.size(), 2u);
  EXPECT_EQ(from_line(compacted[0])->path, "/docs/0");
  EXPECT_EQ(from_line(compacted[1])->title, "Library again");
  EXPECT_EQ(names_beside_log(), std::vector<std::string>{"cite.jsonl"});
}

TEST_F(RecentLog, CompactionKeepsTheNewestEntryOfThe50NewestPaths) {
  const fs::path library = folder("Library");
  // 200 lines: entries 0 to 196 over 60 paths, and three that do not read
  // back, near the end where the walk meets them.
  std::vector<std::string> written;
  for (int n = 0; n < 197; ++n) {
    std::string line = entry_line(n);
    // The line ends in "}" and a line feed, so two characters from the end is just inside the
    // object.
    if (n == 190) line.insert(line.size() - 2, ",\"pinned\":true");  // a key from a newer writer
    written.push_back(line);
    if (n == 193) written.push_back("{\"app\":\"cite\",\"path\":\"/docs/x\",\n");
    if (n == 194) written.push_back(R"({"app":"cite","path":"/docs/y","path":"/docs/z","title":"","opened":""})" "\n");
    if (n == 195) written.push_back(R"({"app":"cite","path":"/docs/w","title":1,"opened":""})" "\n");
  }
  std::string bytes;
  for (const auto& line : written) bytes += line;
  write_bytes(log, bytes);
  // 197 entries and 3 unreadable lines: exactly at the limit, so the next record triggers the
  // compaction.
  ASSERT_EQ(lines(log).size(), 200u);

  ASSERT_TRUE(record("cite", library, "Library"));
  std::string expected;
  // Walking back, the new record takes one of the 50 places and entries 196 down to 148 take the
  // other 49. Those are fewer than 60 numbers in a row, so no path repeats. Entry 190 is expected
  // without its "pinned" key, since kept entries are written anew from their four fields.
  for (int n = 148; n <= 196; ++n) expected += entry_line(n);  // 49 paths, each once
  // The time of the record is not known beforehand, so its line is taken from the log and added to
  // the expected bytes.
  const std::string recorded = to_line(*from_line(lines(log).back()));
  EXPECT_EQ(read_bytes(log), expected + recorded);
  EXPECT_EQ(from_line(recorded)->path, library.string());
  EXPECT_EQ(names_beside_log(), std::vector<std::string>{"cite.jsonl"});
}

TEST_F(RecentLog, CompactionCarriesAPathOnceWithItsNewestEntry) {
  const fs::path library = folder("Library");
  std::string bytes;
  // The argument is already reduced to 0 or 1, so the titles are "t0" and "t1" throughout and the
  // lines of one path are identical.
  for (int n = 0; n < 200; ++n) bytes += entry_line(n % 2);  // /docs/0 and /docs/1 in turn
  write_bytes(log, bytes);
  ASSERT_TRUE(record("cite", library, "Library"));
  const auto kept = lines(log);
  // The newest lines for "/docs/0" and "/docs/1" are the last two of the 200, in that order, and
  // the new record follows them.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0] + "\n", entry_line(0));
  EXPECT_EQ(kept[1] + "\n", entry_line(1));
}

TEST_F(RecentLog, TwoThreadsRecordingLeaveWholeLines) {
  // Many distinct paths keep every compaction near 50 lines, so the log is
  // compacted again and again while both threads write; long titles make
  // each compaction's write take a while.
  const std::string padding(2000, 'x');
  // More folders than the 50 entries kept, so a compaction has enough distinct paths to fill its
  // limit.
  std::vector<fs::path> folders;
  for (int n = 0; n < 80; ++n) folders.push_back(folder("lib" + std::to_string(n)));
  std::atomic<int> failures = 0;
  auto work = [&](int offset) {
    for (int n = 0; n < 300; ++n)
      if (!record("cite", folders[(n + offset) % folders.size()], padding + std::to_string(n))) ++failures;
  };
  // The offset of 40 starts the second thread halfway round the 80 folders.
  std::thread a(work, 0), b(work, 40);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  const auto all = lines(log);
  // Of the 600 records, the 201st, 352nd and 503rd push the log past 200 lines and cut it to 50.
  // The remaining 97 bring it to 147, well between the two bounds.
  EXPECT_GE(all.size(), KEPT_ENTRIES);
  EXPECT_LE(all.size(), MOST_LINES);
  for (const auto& line : all) EXPECT_TRUE(from_line(line)) << line;
  EXPECT_TRUE(read_bytes(log).ends_with('\n'));
  // Both threads would use the same temporary name, as it is built from the process id; none may
  // remain once they are done.
  EXPECT_EQ(names_beside_log(), std::vector<std::string>{"cite.jsonl"});
}

TEST(RecentLines, SplitOnLineFeeds) {
  TempFolder scratch;
  // A last line counts with or without its line feed, and a final line feed adds no empty line
  // after it. One bad byte empties the whole result, the good line before it included.
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},  // a carriage return alone does not end a line
      {"a\n\n\nb\n", {"a", "", "", "b"}},
      {"\n", {""}},
      {"", {}},
      {"caf\xC3\xA9\n", {"caf\xC3\xA9"}},
      {"good\nbad \xC3\n", {}},  // not UTF-8: nothing
  };
  for (const auto& c : cases) {
    write_bytes(scratch / "log.jsonl", c.bytes);
    EXPECT_EQ(lines(scratch / "log.jsonl"), c.lines) << c.bytes;
  }
  EXPECT_TRUE(lines(scratch / "missing.jsonl").empty());
  EXPECT_TRUE(lines(scratch.path()).empty());  // a folder cannot be read
}
