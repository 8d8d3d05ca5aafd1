// Which account library a library is, settled against the stand-in cloud
// over temporary library folders and a temporary device-id store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "commands/sync.hpp"
#include "standin_fixture.hpp"
#include "vexo_cite/entry.hpp"

namespace fs = std::filesystem;
using scrivela::Settlement;
using vexo_cloud::Held;

namespace {

// This id sorts before the next one, which the case with two libraries relies on.
const std::string ACCOUNT_LIBRARY = "01HW00000000000000000000AC";
const std::string SECOND_LIBRARY = "01HW00000000000000000000AD";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Public, so that the table's arrangements can set the scene.
class Settle : public ::testing::Test {
 public:
  standin::Cloud cloud;
  // Made from the cloud above, so the cloud has to be declared before it.
  std::string token = cloud.token("reader");
  fs::path root;
  vexo_cite::Library library;

  // Also called by the tests themselves, which need a new folder and a new library for each of
  // their cases.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "scrivela-settle-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
    // The store variable is set by now, so the device id of the new library is kept under the
    // temporary root, where device_file looks for it.
    auto created = vexo_cite::Library::create(root / "library");
    ASSERT_TRUE(created) << created.error().text;
    library = *created;
  }
  void TearDown() override {
    ::unsetenv("SCRIVELA_STORE");
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot end the test.
    fs::remove_all(root, ignored);
  }

  // A library in the account, holding `bytes` bytes of one device's log.
  void hold(const std::string& id, std::size_t bytes = 0) {
    const fs::path log = cloud.library_folder("reader", id) / "log";
    fs::create_directories(log);
    // One byte is the line feed, so 12 means eleven letters and a line end. With 0 the library
    // exists with an empty log folder, and the check keeps the subtraction from wrapping around.
    if (bytes > 0) std::ofstream(log / "a00000000001.jsonl") << std::string(bytes - 1, 'x') << '\n';
  }
  void answer_list(int status, const nlohmann::json& body) {
    cloud.fault({{"path", "^/api/sync/$"}, {"kind", "status"}, {"status", status}, {"body", body}});
  }
  // One entry by this device is enough for the library to count as having content, which rules out
  // taking on another id.
  void write_own_line() {
    auto writer = library.writer();
    ASSERT_TRUE(writer);
    const auto entry = vexo_cite::Entry::make(vexo_cite::Hlc{1714557600000, 0, library.device},
                                              vexo_cite::Kind::work, "W1", "title", "T");
    ASSERT_TRUE(writer->append({&entry, 1}));
  }
  fs::path device_file(const std::string& id) const { return root / "store" / "devices" / id; }
};

TEST_F(Settle, TheTable) {
  struct Case {
    std::string what;
    std::function<void(Settle&)> arrange;
    std::optional<Held> adopted;
    std::vector<Held> choices;
  };
  const Held account{ACCOUNT_LIBRARY, "My library", 12};
  // None of these cases adopts anything. They differ in whether the libraries of the account are
  // offered as choices or, when the id is already there or the list cannot be used, nothing is
  // offered.
  const std::vector<Case> cases = {
      {"an account without libraries", [](Settle&) {}, std::nullopt, {}},
      {"this library's id among others",
       [](Settle& t) {
         t.hold(ACCOUNT_LIBRARY, 12);
         t.hold(t.library.id);
         t.write_own_line();
       },
       std::nullopt,
       {}},
      {"this library's id among others, the library empty",
       [](Settle& t) {
         t.hold(t.library.id);
         t.hold(SECOND_LIBRARY);
       },
       std::nullopt,
       {}},
      {"one library, a library with a line of its own",
       [](Settle& t) {
         t.hold(ACCOUNT_LIBRARY, 12);
         t.write_own_line();
       },
       std::nullopt,
       {account}},
      {"one library whose id has one character, an empty library", [](Settle& t) { t.hold("X"); }, std::nullopt,
       {{"X", "My library", 0}}},
      {"one library this computer was in under another device id",
       [](Settle& t) {
         t.hold(ACCOUNT_LIBRARY, 12);
         fs::create_directories(t.device_file(ACCOUNT_LIBRARY).parent_path());
         // The store already holds another device id for the account's library, so it is offered
         // as a choice and not adopted, although this library is empty.
         std::ofstream(t.device_file(ACCOUNT_LIBRARY)) << "fedcba987654";
       },
       std::nullopt,
       {account}},
      {"two libraries, an empty library",
       [](Settle& t) {
         t.hold(SECOND_LIBRARY);
         // Held second but expected first, so the choices do not follow the order in which the
         // libraries were made.
         t.hold(ACCOUNT_LIBRARY, 12);
       },
       std::nullopt,
       {account, {SECOND_LIBRARY, "My library", 0}}},
      {"a list answered 401", [](Settle& t) {
         t.hold(ACCOUNT_LIBRARY, 12);
         // Changes the fixture's own token, which the loop passes on after the arrangement has
         // run.
         t.token = "no longer valid";
       }, std::nullopt, {}},
      {"a list answered 500",
       [](Settle& t) {
         t.hold(ACCOUNT_LIBRARY, 12);
         t.answer_list(500, {{"error", "down"}});
       },
       std::nullopt,
       {}},
      {"a list that is not JSON",
       [](Settle& t) {
         t.hold(ACCOUNT_LIBRARY, 12);
         // The text breaks off before the closing bracket and brace, so it names a library but
         // does not parse.
         t.answer_list(200, "{\"libraries\":[{\"id\":\"" + ACCOUNT_LIBRARY + "\"}");
       },
       std::nullopt,
       {}},
      {"\"libraries\" that is not an array",
       [](Settle& t) { t.answer_list(200, {{"libraries", {{"id", ACCOUNT_LIBRARY}}}}); },
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already run SetUp once, so that folder is removed before a new one takes
    // its place in "root".
    TearDown();
    fs::remove_all(cloud.root());
    cloud.clear_faults();
    // An earlier case may have overwritten the token, so it is asked for again before the next
    // arrangement.
    token = cloud.token("reader");
    SetUp();
    c.arrange(*this);
    // A copy, since settling works on the library itself and may change its id.
    const vexo_cite::Library before = library;
    const std::string marker = read_text(library.path / "library.json");
    const Settlement settled = scrivela::settle_which_library(library, cloud.site(), token);
    EXPECT_EQ(settled.adopted, c.adopted);
    EXPECT_EQ(settled.choices, c.choices);
    // As nothing was adopted, the id in memory, the marker file and the stored device id must all
    // be as they were.
    EXPECT_EQ(library.id, before.id);
    EXPECT_EQ(read_text(library.path / "library.json"), marker);
    EXPECT_EQ(read_text(device_file(before.id)), before.device);
  }
}

TEST_F(Settle, AnEmptyLibraryTakesOnTheAccountsOnlyLibrary) {
  // Two forms of an empty library: log files without a single byte, one of them under another
  // device's name, and no log folder at all.
  for (const bool empty_log_files : {false, true}) {
    SCOPED_TRACE(empty_log_files ? "empty log files" : "no log folder");
    TearDown();
    fs::remove_all(cloud.root());
    SetUp();
    if (empty_log_files) {
      std::ofstream(library.log_folder() / (library.device + ".jsonl"));
      std::ofstream(library.log_folder() / "a00000000009.jsonl");
    } else {
      fs::remove_all(library.log_folder());
    }
    hold(ACCOUNT_LIBRARY, 12);
    // Gives the library a name, so that the result shows the account's name and not the default
    // one.
    cloud.control("library", {{"account", "reader"}, {"id", ACCOUNT_LIBRARY}, {"name", "Thesis"}});
    const vexo_cite::Library before = library;

    const Settlement settled = scrivela::settle_which_library(library, cloud.site(), token);
    EXPECT_EQ(settled.adopted, (Held{ACCOUNT_LIBRARY, "Thesis", 12}));
    EXPECT_TRUE(settled.choices.empty());
    EXPECT_EQ(library.id, ACCOUNT_LIBRARY);
    EXPECT_EQ(library.device, before.device);
    // Reading the library from disk again shows that the new id was written to its folder and not
    // just set in memory.
    auto reopened = vexo_cite::Library::open(library.path);
    ASSERT_TRUE(reopened) << reopened.error().text;
    EXPECT_EQ(reopened->id, ACCOUNT_LIBRARY);
    EXPECT_EQ(reopened->device, before.device);
    // The device id moves with the library: it is stored under the account's id, and the file
    // under the old id is gone.
    EXPECT_EQ(read_text(device_file(ACCOUNT_LIBRARY)), before.device);
    EXPECT_FALSE(fs::exists(device_file(before.id)));

    // Settled for good: the next sync finds the id in the account.
    EXPECT_EQ(scrivela::settle_which_library(library, cloud.site(), token), Settlement{});
  }
}

}  // namespace
