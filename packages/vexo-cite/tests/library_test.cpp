/*
 * Drives a library folder through its life on a real file system: reading its marker, opening,
 * creating, finding the default one, adopting another id, and writing to its log. Two places have
 * to stay in step, library.json inside the folder and a file in the account store that is named by
 * the library id and holds this computer's device id. The tests therefore check the bytes and the
 * folder listings on both sides, after refusals as well as successes, so that a refused call is
 * seen to leave things as they were. Environment variables point the store and the default library
 * into a scratch folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "test_support/env_scope.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/library.hpp"

using test_support::EnvScope;
using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

std::string marker_bytes(std::string_view id) { return Marker{"scrivela-library", std::string(id), 1}.pretty(); }

// Returns a set because directory iteration has no fixed order. Comparing the whole listing also
// shows up leftover temporary files.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  return names;
}

// A library folder written by hand, with the account store and the default
// library's base in the same scratch folder.
class LibraryTest : public ::testing::Test {
 protected:
  // Both variables must be set before a test opens anything, or a device id would be written to
  // the real account of whoever runs the tests.
  LibraryTest() {
    env.set("SCRIVELA_STORE", (dir / "store").string()).set("SCRIVELA_DATA", (dir / "data").string());
  }

  fs::path devices() const { return dir / "store" / "devices"; }

  // Each call writes the marker of the same "lib" folder, so a second call in one test replaces
  // the first library's marker. No log folder is made.
  fs::path library_with(std::string_view marker) const {
    const fs::path path = dir / "lib";
    write_bytes(path / "library.json", marker);
    return path;
  }

  TempFolder dir;
  EnvScope env;
};

const std::string DEVICE = "0123456789ab";
const std::string LIBRARY_ID = "01HZY00000AAAAAAAAAAAAAAAA";

}  // namespace

// The exact bytes matter, since later tests compare whole marker files with this form. There is no
// newline after the closing brace.
TEST(Marker, PrettyFormIsExactlyFiveLines) {
  EXPECT_EQ(marker_bytes("01HZY00000AAAAAAAAAAAAAAAA"),
            "{\n  \"format\": \"scrivela-library\",\n  \"id\": \"01HZY00000AAAAAAAAAAAAAAAA\",\n  \"schema\": 1\n}");
}

TEST(Marker, ParsePassesOverFurtherKeysAndRefusesTheRest) {
  // Members come in another order than they are written in, with unknown ones among them, and
  // schema 7 is accepted as it stands.
  auto read = Marker::parse(R"({"zz":[1],"schema":7,"id":"L","format":"f","extra":{}})").value();
  EXPECT_EQ(read.format, "f");
  EXPECT_EQ(read.id, "L");
  EXPECT_EQ(read.schema, 7u);

  struct Case {
    std::string bytes, says;
  };
  // A repeated member is refused instead of letting one value win. 4294967296 is one more than a
  // u32 holds, so it must not wrap round to 0.
  const Case refused[] = {
      {"", "parse"},
      {"[]", "JSON object"},
      {R"({"format":"f","id":"L"})", "missing field `schema`"},
      {R"({"format":"f","id":"L","schema":1,"id":"M"})", "duplicate field `id`"},
      {R"({"format":1,"id":"L","schema":1})", "\"format\""},
      {R"({"format":"f","id":null,"schema":1})", "\"id\""},
      {R"({"format":"f","id":"L","schema":-1})", "\"schema\""},
      {R"({"format":"f","id":"L","schema":4294967296})", "\"schema\""},
      {R"({"format":"f","id":"L","schema":1.5})", "\"schema\""},
  };
  for (const Case& c : refused) {
    auto got = Marker::parse(c.bytes);
    ASSERT_FALSE(got) << c.bytes;
    EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
  }
}

TEST_F(LibraryTest, OpenRefusesWhatIsNoLibrary) {
  write_bytes(dir / "plain", "x");
  fs::create_directories(dir / "empty");
  const fs::path broken = dir / "broken";
  write_bytes(broken / "library.json", "{not json");
  const fs::path other = dir / "other";
  write_bytes(other / "library.json", R"({"format":"notes","id":"X","schema":1})");

  struct Case {
    fs::path path;
    std::string sentence;  // empty: only the start is checked
    std::string starts;
  };
  const Case cases[] = {
      {dir / "plain", (dir / "plain").string() + " is not a folder, and a library is one", ""},
      {dir / "missing", (dir / "missing").string() + " is not a folder, and a library is one", ""},
      {dir / "empty", (dir / "empty").string() + " has no library.json, so it is a folder and not a library", ""},
      {other, (other / "library.json").string() + " says it is notes, which is not a library", ""},
      {broken, "", (broken / "library.json").string() + " is not readable as a library marker: "},
  };
  for (const Case& c : cases) {
    auto opened = Library::open(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind, Error::Kind::Message);
    if (!c.sentence.empty()) EXPECT_EQ(opened.error().text, c.sentence);
    else EXPECT_EQ(opened.error().text.rfind(c.starts, 0), 0u) << opened.error().text;
  }
  // The folder and marker are checked before a device id is minted, so none of these refusals
  // leaves anything in the account store.
  EXPECT_FALSE(fs::exists(devices()));
}

TEST_F(LibraryTest, OpenRefusesAMarkerIdThatIsNoPlainFileName) {
  const char* ids[] = {"", ".", "..", "a/b", "../../x", "a\\u0000b", "a\\nb", "a\\u007fb", "a\\u0085b", "a\\u001fb"};
  for (const char* id : ids) {
    const fs::path path = library_with(std::string(R"({"format":"scrivela-library","id":")") + id + R"(","schema":1})");
    auto opened = Library::open(path);
    ASSERT_FALSE(opened) << id;
    EXPECT_EQ(opened.error().text.rfind((path / "library.json").string() + " gives the library id \"", 0), 0u)
        << opened.error().text;
    EXPECT_FALSE(fs::exists(dir / "store")) << id;
  }
  // U+00A0 is the first character past the control range that ends at U+009F. The literal is split
  // because "\xa0b" would be read as one longer hex escape.
  EXPECT_TRUE(Library::open(library_with(marker_bytes("a\xc2\xa0" "b"))));  // no control character
}

TEST_F(LibraryTest, OpenKeepsOneDeviceIdPerLibrary) {
  const fs::path path = library_with(R"({"format":"scrivela-library","id":")" + LIBRARY_ID +
                                     R"(","schema":7,"more":true})");
  auto first = Library::open(path).value();
  EXPECT_EQ(first.path, path);
  EXPECT_EQ(first.id, LIBRARY_ID);
  EXPECT_TRUE(hlc::is_device_id(first.device));
  // The first open mints the device id and stores it without a newline; the second has to find it
  // there instead of minting another.
  EXPECT_EQ(read_bytes(devices() / LIBRARY_ID), first.device);
  EXPECT_EQ(Library::open(path).value().device, first.device);
  EXPECT_EQ(names_in(devices()), std::set<std::string>{LIBRARY_ID});  // no temporary file is left

  // Whitespace around a stored id is ignored, so a file edited by hand still works.
  write_bytes(devices() / LIBRARY_ID, " " + DEVICE + "\n");
  EXPECT_EQ(Library::open(path).value().device, DEVICE);

  // A device id in upper case is refused like any other word. The file must keep its bytes, since
  // replacing it would cut this device off from the log it has already written.
  for (std::string held : {std::string("word"), std::string("0123456789AB"), std::string("\xff\xfe")}) {
    write_bytes(devices() / LIBRARY_ID, held);
    auto refused = Library::open(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::message((devices() / LIBRARY_ID).string() +
                                              " does not hold a device id. Removing it mints a new one and "
                                              "orphans this device's log."));
    EXPECT_EQ(read_bytes(devices() / LIBRARY_ID), held);
  }
}

TEST_F(LibraryTest, OpenReportsAnUnusableAccountStore) {
  const fs::path path = library_with(marker_bytes(LIBRARY_ID));
  // With a plain file where the store folder should be, no devices folder can be made under it,
  // which is an Io error. Having no place for a store at all, tested next, is a Message.
  write_bytes(dir / "store", "a file");
  auto opened = Library::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Error::Kind::Io);

  env.set("SCRIVELA_STORE", std::nullopt).set("XDG_STATE_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_EQ(Library::open(path).error(),
            Error::message("no HOME, XDG_STATE_HOME or LOCALAPPDATA, so this account has nowhere to keep its device id"));
}

TEST_F(LibraryTest, CreateMakesANewLibraryAndNeverWritesOverAnything) {
  const fs::path path = dir / "new" / "Mine.scvl";
  // The parent folder "new" does not exist yet, so create has to make it as well.
  auto created = Library::create(path).value();
  EXPECT_EQ(created.path, path);
  EXPECT_EQ(created.id.size(), 26u);
  EXPECT_TRUE(id::is_ulid(created.id));
  EXPECT_EQ(names_in(path), (std::set<std::string>{"cache", "library.json", "log"}));
  EXPECT_TRUE(fs::is_empty(path / "log"));
  EXPECT_TRUE(fs::is_empty(path / "cache"));
  EXPECT_EQ(read_bytes(path / "library.json"), marker_bytes(created.id));
  EXPECT_EQ(names_in(dir / "new"), std::set<std::string>{"Mine.scvl"});  // nothing left beside it
  EXPECT_EQ(read_bytes(devices() / created.id), created.device);

  fs::create_directories(dir / "empty");
  write_bytes(dir / "file", "");
  // Being there is enough to be refused: a finished library, a folder with nothing in it and a
  // file of no bytes are treated alike.
  for (const fs::path& there : {path, dir / "empty", dir / "file"}) {
    auto refused = Library::create(there);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              Error::message(there.string() + " is already there. Creating a library never writes over anything."));
  }
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
  EXPECT_EQ(read_bytes(path / "library.json"), marker_bytes(created.id));
}

TEST_F(LibraryTest, DefaultPathAndAccountStoreFollowTheEnvironment) {
  struct Case {
    std::optional<std::string> ours, xdg, home;
    std::string library, store;  // empty: refused
  };
  const std::optional<std::string> unset;
  // Each row sets the library's and the store's variables to the same values, so it checks both
  // lookups. Our own variable is used as the folder itself, while under XDG or HOME a "scrivela"
  // folder is added. From HOME the two part ways, into .local/share and .local/state. The value
  // "\xff" is not UTF-8 and is passed over as if unset.
  const Case cases[] = {
      {"/x", "/d", "/h", "/x/Default.scvl", "/x"},
      {"", "/d", "/h", "Default.scvl", ""},
      {unset, "/d", "/h", "/d/scrivela/Default.scvl", "/d/scrivela"},
      {unset, unset, "/h", "/h/.local/share/scrivela/Default.scvl", "/h/.local/state/scrivela"},
      {unset, "", "/h", "/h/.local/share/scrivela/Default.scvl", "/h/.local/state/scrivela"},
      {"\xff", unset, "/h", "/h/.local/share/scrivela/Default.scvl", "/h/.local/state/scrivela"},
      {unset, unset, unset, "", ""},
      {unset, "", unset, "", ""},
  };
  for (const Case& c : cases) {
    env.set("SCRIVELA_DATA", c.ours).set("SCRIVELA_STORE", c.ours);
    env.set("XDG_DATA_HOME", c.xdg).set("XDG_STATE_HOME", c.xdg).set("HOME", c.home);
    auto library = Library::default_path();
    auto store = account_store();
    if (c.library.empty()) {
      EXPECT_EQ(library.error(),
                Error::message("no HOME, XDG_DATA_HOME or LOCALAPPDATA, so there is nowhere to keep a library"));
      EXPECT_EQ(store.error().kind, Error::Kind::Message);
    } else {
      EXPECT_EQ(library.value(), fs::path(c.library)) << c.library;
      EXPECT_EQ(store.value(), fs::path(c.store)) << c.store;
    }
  }
}

TEST_F(LibraryTest, OpenDefaultCreatesTheLibraryOnceThenOpensIt) {
  auto first = Library::open_default().value();
  EXPECT_EQ(first.path, dir / "data" / "Default.scvl");
  auto again = Library::open_default().value();
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.device, first.device);
}

TEST_F(LibraryTest, ProcessesOpeningTheDefaultLibraryAtOnceAgreeOnOneLibrary) {
  constexpr int PROCESSES = 6;
  // The pipe is a starting gate on which nothing is ever written. Children block in read until the
  // last write end is closed, then all get end of file at nearly the same time, which makes their
  // calls to open_default overlap.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < PROCESSES; ++i) {
    const pid_t pid = ::fork();
    // A child has to close its own copy of the write end, or its read would wait for itself
    // forever. It leaves by _exit, so it neither goes on with the rest of the test nor runs the
    // exit handlers and buffered output copied from the parent.
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      // End of file returns 0 and is the signal to go; only a negative result is a failure. Exit
      // code 2 marks that, and 1 marks a library that did not open.
      if (::read(gate[0], &go, 1) < 0) ::_exit(2);
      auto opened = Library::open_default();
      if (!opened) ::_exit(1);
      write_bytes(dir / ("seen-" + std::to_string(i)), opened->id + " " + opened->device);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> seen;
  for (int i = 0; i < PROCESSES; ++i) seen.insert(read_bytes(dir / ("seen-" + std::to_string(i))));
  // Each file holds the library id and the device id, so one distinct text means the processes
  // agree on both.
  ASSERT_EQ(seen.size(), 1u);
  auto now = Library::open_default().value();
  EXPECT_EQ(*seen.begin(), now.id + " " + now.device);
  // Processes that lost the race must leave neither a half-made library folder nor a device file
  // under an id that nobody uses.
  EXPECT_EQ(names_in(dir / "data"), std::set<std::string>{"Default.scvl"});
  EXPECT_EQ(names_in(devices()), std::set<std::string>{now.id});
}

TEST_F(LibraryTest, AdoptMovesTheIdAndTheDeviceFile) {
  const fs::path path = library_with(marker_bytes(LIBRARY_ID));
  auto library = Library::open(path).value();
  const std::string old_marker = read_bytes(path / "library.json");

  // Adopting the id it already has succeeds and does not touch the marker.
  ASSERT_TRUE(library.adopt(LIBRARY_ID));
  EXPECT_EQ(read_bytes(path / "library.json"), old_marker);

  // Nine characters are too few, while the next test adopts an id of ten; 41 are too many. A
  // hyphen or a letter outside ASCII is refused at a length that would otherwise pass.
  for (std::string refused : {std::string("abcdefghi"), std::string(41, 'a'), std::string("abcdefghij-"), std::string("abcdé12345")}) {
    auto adopted = library.adopt(refused);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error(), Error::message(refused + " is not a library id, so nothing adopts it"));
  }

  // A device file under the target id that holds another device means this computer already writes
  // a log in that library. Adopting would give it a second identity there, so the call is refused
  // before the marker or library.id changes.
  write_bytes(devices() / "ElsewhereAccount1", "ba9876543210\n");
  auto elsewhere = library.adopt("ElsewhereAccount1");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), Error::message("this computer has been in ElsewhereAccount1 before, under another "
                                              "device id. Open that copy instead of adopting it here."));
  EXPECT_EQ(read_bytes(path / "library.json"), old_marker);
  EXPECT_EQ(library.id, LIBRARY_ID);

  const std::string device = library.device;
  write_bytes(devices() / "Account12345", device + "\n");  // been here before under this device: fine
  ASSERT_TRUE(library.adopt("Account12345"));
  EXPECT_EQ(library.id, "Account12345");
  EXPECT_EQ(read_bytes(path / "library.json"), marker_bytes("Account12345"));
  // The file written above ended in a newline and now holds the bare id, so adopt rewrites it even
  // when the device matches.
  EXPECT_EQ(read_bytes(devices() / "Account12345"), device);
  // The device id has moved with the library, so the file under the old id is removed and the
  // unrelated ElsewhereAccount1 file stays.
  EXPECT_FALSE(fs::exists(devices() / LIBRARY_ID));
  EXPECT_EQ(names_in(devices()), (std::set<std::string>{"Account12345", "ElsewhereAccount1"}));
  EXPECT_EQ(names_in(path), std::set<std::string>{"library.json"});
  // Opening again reads from disk, which shows that the marker and the device file agree, and not
  // just the object in memory.
  auto reopened = Library::open(path).value();
  EXPECT_EQ(reopened.id, "Account12345");
  EXPECT_EQ(reopened.device, device);
}

TEST_F(LibraryTest, AdoptKeepsTheMarkersFormatAndSchema) {
  const fs::path path = library_with(R"({"format":"scrivela-library","id":")" + LIBRARY_ID +
                                     R"(","schema":7,"more":1})");
  auto library = Library::open(path).value();
  ASSERT_TRUE(library.adopt("0123456789"));
  // The marker is written afresh from format, id and schema: schema 7 is kept and not set to 1,
  // while the unknown member "more" is lost.
  EXPECT_EQ(read_bytes(path / "library.json"),
            "{\n  \"format\": \"scrivela-library\",\n  \"id\": \"0123456789\",\n  \"schema\": 7\n}");

  // The library was opened while the marker was good, so this error shows that adopt reads the
  // marker from disk again.
  write_bytes(path / "library.json", "{");
  auto broken = library.adopt("9876543210");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Error::Kind::Json);
}

TEST_F(LibraryTest, IsEmptyUntilALogFileHoldsABytes) {
  auto library = Library::create(dir / "lib").value();
  EXPECT_TRUE(library.is_empty().value());
  write_bytes(library.log_folder() / "aaaaaaaaaaaa.jsonl", "");
  write_bytes(library.log_folder() / "notes.txt", "text");
  write_bytes(library.log_folder() / "x.jsonl.bak", "text");
  EXPECT_TRUE(library.is_empty().value());
  // A lone newline holds no entry but already makes the library non-empty: the test is on the size
  // of the .jsonl files, not on what can be read from them.
  write_bytes(library.log_folder() / "bbbbbbbbbbbb.jsonl", "\n");
  EXPECT_FALSE(library.is_empty().value());
  // Removed so that the author entry alone has to make the library non-empty in the next step.
  fs::remove(library.log_folder() / "bbbbbbbbbbbb.jsonl");

  ASSERT_TRUE(library.set_author("Ada", 1000));
  EXPECT_FALSE(library.is_empty().value());
  // A missing log folder counts as empty and is not an error.
  fs::remove_all(library.log_folder());
  EXPECT_TRUE(library.is_empty().value());
}

TEST_F(LibraryTest, ReadAndWriterUseTheLogFolder) {
  auto library = Library::create(dir / "lib").value();
  auto writer = library.writer().value();
  EXPECT_EQ(writer.path, dir / "lib" / "log" / (library.device + ".jsonl"));
  EXPECT_EQ(writer.device, library.device);
  const Entry e = Entry::make(Hlc{5, 0, library.device}, Kind::work, "W", "title", "T");
  ASSERT_TRUE(writer.append({&e, 1}));
  // A line that does not read is listed in malformed while the good entry still comes through, so
  // one bad file does not fail the whole read.
  write_bytes(library.log_folder() / "zzzzzzzzzzzz.jsonl", "bad\n");
  auto read = library.read().value();
  EXPECT_EQ(read.entries, std::vector<Entry>{e});
  ASSERT_EQ(read.malformed.size(), 1u);
}

TEST_F(LibraryTest, SetAuthorAppendsOneEntryAfterEveryStamp) {
  auto library = Library::create(dir / "lib").value();
  // Another device's stamp of 9000 is ahead of the 1000 passed to set_author below. The new stamp
  // therefore cannot come from that number alone but has to go past the highest one in the log.
  const Entry later = Entry::make(Hlc{9000, 4, "ffffffffffff"}, Kind::work, "W", "title", "T");
  write_bytes(library.log_folder() / "ffffffffffff.jsonl", later.line().value() + "\n");

  ASSERT_TRUE(library.set_author("Ada Lovelace", 1000));
  auto read = library.read().value();
  ASSERT_EQ(read.entries.size(), 2u);
  // Relies on the entry with the latest stamp coming last in read.entries.
  const Entry& author = read.entries.back();
  EXPECT_EQ(author.entity, Entity(Kind::log));
  EXPECT_EQ(author.id, library.device);
  EXPECT_EQ(author.field, "author");
  EXPECT_EQ(author.value, "Ada Lovelace");
  EXPECT_GT(author.hlc, later.hlc);
  EXPECT_EQ(author.hlc.device, library.device);
  // The device's own file holds this one line and nothing else, so the other device's entry was
  // read but not copied.
  EXPECT_EQ(read_bytes(library.writer()->path), author.line().value() + "\n");
}
