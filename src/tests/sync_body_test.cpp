// The sync command's body against the managed states, in this process: what
// it does to `Open` and `Syncing` around an adoption, a failure and a merge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "commands/sync.hpp"
#include "core/dispatcher.hpp"
#include "devices.hpp"
#include "standin_fixture.hpp"
#include "vexo_signin/settings.hpp"

namespace fs = std::filesystem;
using scrivela::SyncResult;
using vexo_cloud::Held;
using vexo_cite::Json;
using vexo_cite::Library;

namespace {

const std::string ACCOUNT_LIBRARY = "01HW00000000000000000000AC";

class SyncBody : public ::testing::Test {
 protected:
  standin::Cloud cloud;
  vexo_signin::MemorySecretStore store;
  scrivela::Shell shell;
  fs::path root;
  // Optional because the scope needs a folder under root, which exists only once SetUp has made
  // it.
  std::optional<StoreScope> devices;

  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // folder's name only after the call.
    std::string pattern = (fs::temp_directory_path() / "scrivela-sync-body-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    devices.emplace(root / "store");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // This has to follow the setenv above, or the site would be written into the settings of
    // whoever runs the tests.
    ASSERT_TRUE(vexo_signin::settings::set("accountSite", cloud.site()));
    store.secret = cloud.token("reader");
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    // The scope ends before its folder is deleted below.
    devices.reset();
    // The overload taking an error code does not report a failed delete by throwing, so cleaning
    // up cannot fail a test that passed.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // On failure this records the error and returns an empty Library, so the calling test runs on
  // with a failure already noted.
  Library create(const std::string& name) {
    auto created = Library::create(root / name);
    EXPECT_TRUE(created) << created.error().text;
    return created ? *created : Library{};
  }
  // The account's one library, holding one line of another computer's.
  Held account_library() {
    const fs::path log = cloud.library_folder("reader", ACCOUNT_LIBRARY) / "log";
    fs::create_directories(log);
    const std::string line = R"({"hlc":"2024-05-01T10:00:00.000Z-0000-a00000000001","kind":"work","id":"W","field":"title","value":"T","schema":1})";
    std::ofstream(log / "a00000000001.jsonl") << line << '\n';
    // The size counts the newline as well, because the cloud counts bytes of the file. The stream
    // above is a temporary, so the line is flushed and the file closed before this is reached.
    return {ACCOUNT_LIBRARY, "My library", line.size() + 1};
  }
  void open(const Library& library) { **shell.states.open.lock() = library; }
  // One star more than in open(), since this reads the library out of the state that open()
  // assigns to. A test must therefore have opened one first.
  Library opened() { return ***shell.states.open.lock(); }
  bool syncing() { return **shell.states.syncing.lock(); }

  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const Json& request : cloud.requests()) paths.push_back(request["path"]);
    return paths;
  }
};

TEST_F(SyncBody, AnAdoptionLeavesALibraryOpenedMeanwhileOpen) {
  const Held held = account_library();
  const Library fresh = create("fresh");
  const Library other = create("other");
  open(fresh);
  // The anchors limit the delay to the library's summary. The list at "/api/sync/" and the longer
  // log and blob paths do not match, so the sync pauses just after choosing what to adopt.
  cloud.fault({{"path", "^/api/sync/" + ACCOUNT_LIBRARY + "/$"}, {"kind", "delay"}, {"seconds", 2}});
  // launch::async forces a thread of its own. A deferred task would start only at get(), after the
  // other library had been opened.
  auto running = std::async(std::launch::async, [&] { return scrivela::sync_now(shell, store); });
  // The list is answered after the path was copied; the summary waits 2 s.
  for (int i = 0; i < 500 && requested_paths().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If the wait above ran out after its 10 seconds (500 times 20 ms), the list is still empty and
  // the test stops here.
  ASSERT_EQ(requested_paths(), std::vector<std::string>{"/api/sync/"});
  // The swap happens while the sync is held at the summary, with the path of "fresh" already
  // copied.
  open(other);

  const auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ok) << result->message;
  EXPECT_EQ(result->adopted, held);
  // The open library is still the one opened meanwhile; the sync must not put its own library
  // back.
  EXPECT_EQ(opened().path, other.path);
  EXPECT_EQ(opened().id, other.id);
  // Read again from disk, "fresh" carries the account's id, so the adoption was completed even
  // though that library is no longer the open one.
  auto synced = Library::open(fresh.path);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->id, ACCOUNT_LIBRARY);
  EXPECT_FALSE(syncing());
}

TEST_F(SyncBody, AnAdoptionIsToldAndTakenUpAlsoWhenTheSyncThenFails) {
  const Held held = account_library();
  const Library fresh = create("fresh");
  open(fresh);
  // The summary comes after the adoption, so the 500 hits a library whose id has already changed.
  cloud.fault({{"path", "^/api/sync/" + ACCOUNT_LIBRARY + "/$"}, {"kind", "status"}, {"status", 500}});

  const auto result = scrivela::sync_now(shell, store);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->ok);
  EXPECT_TRUE(result->signed_in);
  EXPECT_EQ(result->message, std::string(vexo_cloud::SERVICE_HOST) +
                                 " answered 500 Internal Server Error to a sync request.");
  EXPECT_EQ(result->adopted, held);
  EXPECT_TRUE(result->choices.empty());
  // Unlike in the test before, the adopted library is still the open one, so the open handle takes
  // the new id. Path and device stay as they were.
  EXPECT_EQ(opened().id, ACCOUNT_LIBRARY);
  EXPECT_EQ(opened().path, fresh.path);
  EXPECT_EQ(opened().device, fresh.device);

  // Keeping it on this computer now records the id it syncs under.
  ASSERT_TRUE(scrivela::set_library_syncs(shell, false));
  EXPECT_EQ(vexo_signin::settings::get("citeLocalOnly"), Json::array({ACCOUNT_LIBRARY}));
  EXPECT_FALSE(syncing());
}

TEST_F(SyncBody, TheMergeAfterASyncNeverChangesItsOutcome) {
  struct Case {
    std::string what;
    scrivela::MergeStep merge;
    bool ok;
    std::string message;
    std::vector<vexo_cite::filing::MergedPair> merged;
  };
  const vexo_cite::filing::MergedPair pair{"01HW0000000000000000000W01", "01HW0000000000000000000W02", "T", {"doi"}};
  const std::vector<Case> cases = {
      {"a merge that fails is dropped",
       [](const Library&, std::uint64_t) -> vexo_cite::Result<std::vector<vexo_cite::filing::MergedPair>> {
         // An error returned by the merge is swallowed: the sync stays ok with an empty message
         // and no pairs.
         return std::unexpected(vexo_cite::Error::io("No space left on device"));
       },
       true, "", {}},
      {"merged pairs are told", [&](const Library&, std::uint64_t) { return std::vector{pair}; }, true, "", {pair}},
      {"a task that fails inside is told, and frees the claim",
       [](const Library&, std::uint64_t) -> vexo_cite::Result<std::vector<vexo_cite::filing::MergedPair>> {
         // A thrown exception is treated differently from a returned error: it turns the outcome
         // to not ok and its text ends up in the message.
         throw std::runtime_error("out of luck");
       },
       false, "the sync task failed: out of luck", {}},
  };
  open(create("library"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = scrivela::sync_now(shell, store, c.merge);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->ok, c.ok);
    EXPECT_EQ(result->message, c.message);
    EXPECT_EQ(result->merged, c.merged);
    // Checked after each case, the throwing one included. A claim left set would make later syncs
    // be refused as already running.
    EXPECT_FALSE(syncing());
  }
}

// Idle syncs pass over a fold they found nothing to merge in; a duplicate
// that then arrives from outside this process is merged at the next sync.
TEST_F(SyncBody, ADuplicateArrivingAfterIdleSyncsIsMergedAtTheNext) {
  const std::string first = "01HW0000000000000000000W01";
  const std::string second = "01HW0000000000000000000W02";
  struct Case {
    std::string what;
    std::string log;  // the file the other process appends to; empty: this computer's
  };
  const std::vector<Case> cases = {{"another computer's log arrives", "abcdef000001.jsonl"},
                                   {"another process of this computer appends", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The index comes from the distance between c and the first case, giving "library-0" and
    // "library-1". It works only because the loop takes c by reference.
    const Library library = create("library-" + std::to_string(&c - cases.data()));
    const auto line = [&](const std::string& id, const std::string& field, const Json& value, std::uint64_t late) {
      // The offset in milliseconds keeps the four stamps in order even when they are made within
      // the same millisecond: 0 and 1 for the first work, 2 and 3 for the second. The device in
      // the stamp matches the log the line goes into.
      const vexo_cite::Hlc stamp{scrivela::now_ms() + late, 0, c.log.empty() ? library.device : "abcdef000001"};
      return *vexo_cite::Entry::make(stamp, vexo_cite::Kind::work, id, field, value).line() + "\n";
    };
    const fs::path log = library.log_folder() / (c.log.empty() ? library.device + ".jsonl" : c.log);
    // The first work goes into this computer's own log in both cases; only the duplicate's file
    // differs.
    std::ofstream(library.log_folder() / (library.device + ".jsonl"), std::ios::app)
        << line(first, "title", "Paper one", 0) << line(first, "DOI", "10.1/one", 1);
    open(library);
    // Three rounds, so that a sync has had the chance to note that there is nothing to merge and
    // skip the look.
    for (int idle = 0; idle < 3; ++idle) {
      const auto result = scrivela::sync_now(shell, store);
      ASSERT_TRUE(result) << result.error();
      ASSERT_TRUE(result->ok) << result->message;
      EXPECT_TRUE(result->merged.empty()) << idle;
    }
    // The append goes straight to the file, so the next sync can learn of the duplicate only from
    // the log folder itself. The temporary stream is closed before that sync starts.
    std::ofstream(log, std::ios::app) << line(second, "title", "Paper one", 2)
                                      << line(second, "DOI", "10.1/one", 3);
    const auto result = scrivela::sync_now(shell, store);
    ASSERT_TRUE(result) << result.error();
    // The first id is kept and the second folded into it. The evidence reads "doi" in lower case
    // although the field is "DOI".
    EXPECT_EQ(result->merged,
              (std::vector<vexo_cite::filing::MergedPair>{{first, second, "Paper one", {"doi"}}}));
  }
}

TEST(SyncResultJson, KeepsItsFourteenKeysInOrder) {
  SyncResult result;
  result.ok = true;
  result.signed_in = true;
  // The numbers differ from one another, so two counters swapped in the output would show.
  result.at = 1714557600000;
  result.sent = 1;
  result.received = 2;
  result.files_sent = 3;
  result.files_received = 4;
  result.files_missing = 5;
  result.quota_used = 6;
  result.quota_limit = 7;
  // The quotes check that text is escaped on its way into the JSON.
  result.message = "a \"quoted\" word";
  result.merged = {{"K", "F", "Title", {"doi", "isbn"}}};
  result.adopted = Held{"L1", "Mine", 8};
  // The second choice has no name and no bytes, and must still be written out in full.
  result.choices = {{"L1", "Mine", 8}, {"L2", "", 0}};
  // Compared as text, because comparing parsed objects would not notice a change in the order of
  // the keys.
  EXPECT_EQ(scrivela::json_text(result),
            R"({"ok":true,"signed_in":true,"at":1714557600000,"sent":1,"received":2,"files_sent":3,)"
            R"("files_received":4,"files_missing":5,"quota_used":6,"quota_limit":7,"message":"a \"quoted\" word",)"
            R"("merged":[{"kept":"K","folded":"F","title":"Title","evidence":["doi","isbn"]}],)"
            R"("adopted":{"id":"L1","name":"Mine","bytes":8},)"
            R"("choices":[{"id":"L1","name":"Mine","bytes":8},{"id":"L2","name":"","bytes":0}]})");
}

}  // namespace
