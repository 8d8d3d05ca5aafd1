// "sync_now" end to end: each computer its own driver process against the
// stand-in cloud on 127.0.0.1, with the account site and a legacy token in its
// settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "devices.hpp"
#include "live_driver.hpp"
#include "standin_fixture.hpp"
#include "vexo_cloud/cloud.hpp"

namespace fs = std::filesystem;
using vexo_cite::Json;
using vexo_cite::Kind;

namespace {

const std::string HOST(vexo_cloud::SERVICE_HOST);
// Compared as a whole line, so the order of the keys counts too. The limit is null, not 0, while
// nothing is known about the account, and "at" stays 0.
const std::string NOT_SIGNED_IN_LINE =
    R"({"ok":{"ok":false,"signed_in":false,"at":0,"sent":0,"received":0,"files_sent":0,"files_received":0,)"
    R"("files_missing":0,"quota_used":0,"quota_limit":null,)"
    R"("message":"Sign in to keep this library in your Kestrovane account.","merged":[],"adopted":null,"choices":[]}})";

class SyncNow : public ::testing::Test {
 protected:
  standin::Cloud cloud;
  // The initializer calls into cloud, so cloud has to be declared before it.
  std::string token = cloud.token("reader");
  fs::path root;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "scrivela-sync-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Each name gets its own folder under root but the same token, so two devices act as two
  // computers of one account.
  Device device(const std::string& name) { return Device(root / name, {{"accountSite", cloud.site()}, {"accountToken", token}}); }

  // A library of three lines, one of them naming one attachment's blob.
  static std::string seed_paper(Device& computer) {
    // put_blob returns the blob's name. The third line refers to it, and the tests look for the
    // same name in the cloud.
    const std::string blob = computer.put_blob("the paper's text\n");
    computer.write({{Kind::work, "01HW0000000000000000000W01", "title", "Paper one"},
                    {Kind::attachment, "01HW0000000000000000000A01", "work", "01HW0000000000000000000W01"},
                    {Kind::attachment, "01HW0000000000000000000A01", "blob", blob}});
    return blob;
  }

  fs::path cloud_copy(const std::string& library) const { return cloud.library_folder("reader", library); }

  // Method and path of each request in the order the cloud lists them, so a test can check the
  // steps of a sync as well as their number.
  std::vector<std::pair<std::string, std::string>> requests() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json& request : cloud.requests()) out.emplace_back(request["method"], request["path"]);
    return out;
  }

  // Takes the value out of an "ok" answer. A refusal has "err" instead; it is recorded as a
  // failure with its text, and null is returned. An "ok" answer may still hold a sync whose own
  // "ok" is false.
  static Json result(const Json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json());
  }
  static void expect_counts(const Json& r, std::uint64_t sent, std::uint64_t received, std::uint64_t files_sent,
                            std::uint64_t files_received) {
    EXPECT_EQ(r["sent"], sent) << r.dump();
    EXPECT_EQ(r["received"], received) << r.dump();
    EXPECT_EQ(r["files_sent"], files_sent) << r.dump();
    EXPECT_EQ(r["files_received"], files_received) << r.dump();
  }
  // The account's bytes for one library, as its list counts them.
  std::uint64_t held_bytes(const std::string& library) const {
    std::uint64_t total = 0;
    for (const char* part : {"log", "blobs"})
      for (const auto& [name, bytes] : standin::files_under(cloud_copy(library) / part)) total += bytes.size();
    return total;
  }
};

TEST_F(SyncNow, WithoutATokenNothingIsAskedAndNoLibraryIsNeeded) {
  Device computer(root / "a", {{"accountSite", cloud.site()}});
  // No library is opened in this run, and the answer is still the sign-in message and not an error
  // about a missing library.
  EXPECT_EQ(run_driver(computer.env, root / "a", {driver_call("sync_now")}),
            std::vector<std::string>{NOT_SIGNED_IN_LINE});
  // A token of blanks counts as none. U+3000 is the ideographic space, so trimming ASCII blanks
  // alone would let this one through.
  computer.write_settings({{"accountSite", cloud.site()}, {"accountToken", " \t\u3000 "}});
  EXPECT_EQ(run_driver(computer.env, root / "a",
                       {driver_call("open_default_library"), driver_call("sync_now")})
                .back(),
            NOT_SIGNED_IN_LINE);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(SyncNow, AnInsecureSiteIsSentNothing) {
  // Plain http to an address that is not this machine. The token is valid, so only the site can be
  // what stops the sync.
  Device computer(root / "a", {{"accountSite", "http://192.168.1.5:8080"}, {"accountToken", token}});
  const Json r = result(computer.sync());
  EXPECT_EQ(r["ok"], false);
  // signed_in tells that a token was found, not that the cloud accepted it.
  EXPECT_EQ(r["signed_in"], true);
  EXPECT_EQ(r["message"], "The account site is not a secure address, so nothing was sent.");
  expect_counts(r, 0, 0, 0, 0);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(SyncNow, AFirstSyncSendsAndASecondComputerAdoptsTheLibrary) {
  Device first = device("a");
  const std::string blob = seed_paper(first);
  const vexo_cite::Library a = first.library();

  const Json sent = result(first.sync());
  EXPECT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["message"], "");
  // Three log lines and one file, as seed_paper wrote them.
  expect_counts(sent, 3, 0, 1, 0);
  EXPECT_EQ(sent["adopted"], nullptr);
  EXPECT_EQ(sent["choices"], Json::array());
  const std::string prefix = "/api/sync/" + a.id + "/";
  // The order is part of the check: the account's list, the library's summary, the log, then the
  // blob. The log names the blob, so the lines go up before the file.
  EXPECT_EQ(requests(), (std::vector<std::pair<std::string, std::string>>{{"GET", "/api/sync/"},
                                                                        {"GET", prefix},
                                                                        {"POST", prefix + "log/" + a.device + "/"},
                                                                        {"POST", prefix + "blob/" + blob + "/"}}));
  EXPECT_EQ(file_text(cloud_copy(a.id) / "log" / (a.device + ".jsonl")), file_text(first.own_log()));

  Device second = device("b");
  // Taken before the sync, to compare with afterwards: the library's id must change and the device
  // must not.
  const vexo_cite::Library fresh = second.library();
  // All four commands run in one driver process, so the last two work on the handle that the sync
  // has just changed.
  auto answers = second.run({driver_call("open_default_library"), driver_call("sync_now"),
                             driver_call("set_library_syncs", {{"on", false}}),
                             driver_call("library_syncs")});
  ASSERT_EQ(answers.size(), 4u);
  const Json adopted = result(answers[1]);
  EXPECT_EQ(adopted["ok"], true) << adopted.dump();
  // The mirror of the first computer's counts: three lines and one file come in, and nothing goes
  // out.
  expect_counts(adopted, 0, 3, 0, 1);
  EXPECT_EQ(adopted["adopted"], (Json{{"id", a.id}, {"name", "My library"}, {"bytes", held_bytes(a.id)}}));
  EXPECT_EQ(adopted["choices"], Json::array());
  const vexo_cite::Library b = second.library();
  EXPECT_EQ(b.id, a.id);
  EXPECT_EQ(b.device, fresh.device);
  // The device folder under the id that was given up must not stay behind.
  EXPECT_FALSE(fs::exists(second.store() / "devices" / fresh.id));
  EXPECT_EQ(file_text(b.path / "blobs" / blob), "the paper's text\n");
  // Downloads that ended properly leave no partial file anywhere in the library.
  for (const auto& item : fs::recursive_directory_iterator(b.path))
    EXPECT_FALSE(item.path().filename().string().ends_with(".sync.part")) << item.path();
  // The window's handle carries the new id: the next commands work on it.
  EXPECT_EQ(answers[2], (Json{{"ok", false}}));
  EXPECT_EQ(answers[3], (Json{{"ok", false}}));
  // The setting made after the sync names the adopted id, not the one the library was created
  // with.
  EXPECT_EQ(second.settings()["citeLocalOnly"], Json::array({a.id}));
}

TEST_F(SyncNow, TwoComputersWritingConverge) {
  Device first = device("a");
  Device second = device("b");
  seed_paper(first);
  ASSERT_EQ(result(first.sync())["ok"], true);
  // The second computer takes over the first one's library here, so from now on both write logs of
  // the same library.
  ASSERT_EQ(result(second.sync())["adopted"]["id"], first.library().id);

  // Both change the same work, both add the same paper, and the second attaches a file.
  const Json paper = {{"title", "A shared finding"}, {"DOI", "10.5555/shared.1"}, {"type", "article-journal"}};
  first.run({driver_call("open_default_library"),
             driver_call("set_read", {{"id", "01HW0000000000000000000W01"}, {"read", true}}),
             driver_call("create_work", {{"fields", paper}})});
  second.run({driver_call("open_default_library"),
              driver_call("set_read", {{"id", "01HW0000000000000000000W01"}, {"read", false}}),
              driver_call("create_work", {{"fields", paper}})});
  {
    // The attachment is made from this process in the second computer's store. The scope ends with
    // the block, before any driver runs again.
    StoreScope scope(second.store());
    const fs::path file = root / "notes.txt";
    std::ofstream(file) << "second computer's notes\n";
    ASSERT_TRUE(vexo_cite::attach::attach(second.library(), "01HW0000000000000000000W01", file, 1714557700000));
  }

  // The first computer goes twice because the second's lines reach the cloud only in between. At
  // a1 it holds only its own copy of the paper, at b1 the second holds both, and at a2 the first
  // does too.
  const Json a1 = result(first.sync());
  const Json b1 = result(second.sync());
  const Json a2 = result(first.sync());
  for (const Json& r : {a1, b1, a2}) EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(a1["merged"], Json::array());
  // Each side merges the pair as soon as it holds both works.
  for (const Json& r : {b1, a2}) {
    ASSERT_EQ(r["merged"].size(), 1u) << r.dump();
    const Json& pair = r["merged"][0];
    // The smaller id is kept, so both computers pick the same work without asking each other.
    EXPECT_LT(pair["kept"].get<std::string>(), pair["folded"].get<std::string>());
    EXPECT_EQ(pair["title"], "A shared finding");
    // Other evidence may be listed beside the DOI, so it is searched for and not compared.
    EXPECT_NE(std::find(pair["evidence"].begin(), pair["evidence"].end(), "doi"), pair["evidence"].end());
  }
  // The two merges were made separately and still have to agree in every field.
  EXPECT_EQ(b1["merged"], a2["merged"]);
  EXPECT_EQ(first.after_opening(driver_call("list_works")), second.after_opening(driver_call("list_works")));
  const auto blobs = standin::files_under(first.library().path / "blobs");
  // The seeded paper's text and the attached notes.
  EXPECT_EQ(blobs.size(), 2u);
  EXPECT_EQ(standin::files_under(second.library().path / "blobs"), blobs);

  // The merges each side wrote go up with its next sync; then all is level.
  for (Device* computer : {&second, &first, &second}) EXPECT_EQ(result(computer->sync())["ok"], true);
  const auto logs = standin::files_under(first.library().log_folder());
  // One log per computer, and both computers hold both.
  EXPECT_EQ(logs.size(), 2u);
  EXPECT_EQ(standin::files_under(second.library().log_folder()), logs);
  EXPECT_EQ(standin::files_under(cloud_copy(first.library().id) / "log"), logs);
}

TEST_F(SyncNow, ADroppedUploadIsResumedWithoutALineTwice) {
  Device computer = device("a");
  std::vector<std::tuple<Kind, std::string, std::string, Json>> lines;
  for (int i = 0; i < 1500; ++i)
    lines.emplace_back(Kind::work, "01HW00000000000000000" + std::to_string(10000 + i), "abstract", std::string(900, static_cast<char>('a' + i % 26)));
  computer.write(lines);
  const vexo_cite::Library library = computer.library();
  const fs::path copy = cloud_copy(library.id) / "log" / (library.device + ".jsonl");
  // The second chunk's connection is dropped, and so is the one fresh
  // connection the HTTP client tries again on when a kept-alive one dies.
  cloud.fault({{"path", "/log/"}, {"method", "POST"}, {"kind", "drop"}, {"skip", 1}, {"times", 2}});

  const Json cut = result(computer.sync());
  EXPECT_EQ(cut["ok"], false);
  EXPECT_EQ(cut["message"], "Could not reach " + HOST + ". Your library is safe on this computer; sync tries again shortly.");
  // Nothing is counted as sent, although the first chunk did reach the cloud.
  expect_counts(cut, 0, 0, 0, 0);
  // What the cloud kept of the upload that was cut; the next sync has to go on from its end.
  const std::string first_chunk = file_text(copy);
  ASSERT_FALSE(first_chunk.empty());

  const Json resumed = result(computer.sync());
  EXPECT_EQ(resumed["ok"], true) << resumed.dump();
  // Each newline in the first chunk is a line that had already arrived. Had 1000 of them landed,
  // the resumed sync would report 500.
  EXPECT_EQ(resumed["sent"], 1500 - std::count(first_chunk.begin(), first_chunk.end(), '\n'));
  // Equal bytes show that no line is missing or doubled where the two uploads meet.
  EXPECT_EQ(file_text(copy), file_text(computer.own_log()));
}

TEST_F(SyncNow, FullStorageIsToldWithTheSummarysNumbers) {
  Device computer = device("a");
  // 5000 bytes, chosen to be larger than the 1000 bytes left free below.
  const std::string big = computer.put_blob(std::string(5000, 'b'), "pdf");
  computer.write({{Kind::work, "01HW0000000000000000000W01", "title", "Paper one"},
                  {Kind::attachment, "01HW0000000000000000000A01", "work", "01HW0000000000000000000W01"},
                  {Kind::attachment, "01HW0000000000000000000A01", "blob", big}});
  const vexo_cite::Library library = computer.library();
  // 100 bytes the account already uses, under this library's id.
  fs::create_directories(cloud_copy(library.id) / "blobs");
  std::ofstream(cloud_copy(library.id) / "blobs" / "old.bin") << std::string(100, 'o');
  const std::uint64_t log_bytes = fs::file_size(computer.own_log());
  // Room for the old 100 bytes, the whole log and 1000 more. The log therefore fits and the blob
  // of 5000 does not.
  const std::uint64_t limit = 100 + log_bytes + 1000;
  cloud.account({{"account", "reader"}, {"limit", limit}});

  const Json r = result(computer.sync());
  EXPECT_EQ(r["ok"], false);
  // The three lines still go up; a full account holds back only the attachment.
  expect_counts(r, 3, 0, 0, 0);
  EXPECT_EQ(r["quota_used"], 100);  // as the summary said, before this sync's log went up
  EXPECT_EQ(r["quota_limit"], limit);
  // Unlike quota_used, the message counts the log that this sync has just sent, hence 100 +
  // log_bytes.
  EXPECT_EQ(r["message"], "Your cloud storage is full (" + std::to_string(100 + log_bytes) + " of " +
                              std::to_string(limit) +
                              " bytes), so some attachments stay on this computer only. Everything else synced.");
  EXPECT_FALSE(fs::exists(cloud_copy(library.id) / "blobs" / big));
}

TEST_F(SyncNow, BlobsNeitherSideHasAreCounted) {
  Device computer = device("a");
  std::vector<std::tuple<Kind, std::string, std::string, Json>> lines;
  // Three different names in the form of a blob's, with no file behind them here or in the cloud.
  for (const char digit : {'1', '2', '3'})
    lines.emplace_back(Kind::attachment, std::string("01HW0000000000000000000A0") + digit, "blob",
                       std::string(64, digit) + ".pdf");
  computer.write(lines);
  const Json r = result(computer.sync());
  // Missing files are only counted; they do not make the sync fail.
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["files_missing"], 3);
  expect_counts(r, 3, 0, 0, 0);
}

TEST_F(SyncNow, AServerHoldingMoreOfThisLogChangesNothing) {
  Device computer = device("a");
  seed_paper(computer);
  const vexo_cite::Library library = computer.library();
  const std::uint64_t here = fs::file_size(computer.own_log());
  fs::create_directories(cloud_copy(library.id) / "log");
  // The cloud's copy is this computer's log plus "{}" and a newline. Those three bytes are the
  // "here + 3" in the message.
  std::ofstream(cloud_copy(library.id) / "log" / (library.device + ".jsonl")) << file_text(computer.own_log()) << "{}\n";

  const Json r = result(computer.sync());
  EXPECT_EQ(r["ok"], false);
  // All counts stay 0, the attachment's too, though the cloud does not have that file.
  expect_counts(r, 0, 0, 0, 0);
  EXPECT_EQ(r["files_missing"], 0);
  EXPECT_EQ(r["message"], "The server holds more of this computer's log (" + std::to_string(here + 3) +
                              " bytes) than this computer does (" + std::to_string(here) +
                              "). Only this computer writes that log, so nothing was sent or changed. Tell whoever "
                              "looks after Kestrovane before syncing again.");
  // The folder for blobs was never made, so the sync stopped before it sent any file.
  EXPECT_FALSE(fs::exists(cloud_copy(library.id) / "blobs"));
}

TEST_F(SyncNow, ALocalOnlyLibraryAsksNothingUntilSyncIsTurnedOn) {
  Device computer = device("a");
  seed_paper(computer);
  // The switch is turned off in the same run, before the first sync, so the account has never
  // heard of this library.
  auto answers = computer.run({driver_call("open_default_library"),
                               driver_call("set_library_syncs", {{"on", false}}), driver_call("sync_now")});
  const Json kept = result(answers.back());
  EXPECT_EQ(kept["ok"], false);
  EXPECT_EQ(kept["signed_in"], true);
  // Unlike the answer without a token, where "at" is 0, this one carries a time.
  EXPECT_GT(kept["at"].get<std::uint64_t>(), 1714557600000u);
  expect_counts(kept, 0, 0, 0, 0);
  EXPECT_EQ(kept["message"], "This library stays on this computer. Turn sync on for it to keep it in your account.");
  EXPECT_TRUE(cloud.requests().empty());

  // A new driver process, so the choice made in the run before has to be undone explicitly.
  answers = computer.run({driver_call("open_default_library"),
                          driver_call("set_library_syncs", {{"on", true}}), driver_call("sync_now")});
  EXPECT_EQ(result(answers.back())["ok"], true) << answers.back().dump();
  // The three lines held back before all go up now.
  EXPECT_EQ(result(answers.back())["sent"], 3);
}

TEST_F(SyncNow, AnEndedSignInKeepsTheToken) {
  // There is a token, but not one the cloud gave out, so the refusal comes from the server.
  Device computer(root / "a", {{"accountSite", cloud.site()}, {"accountToken", "no-longer-valid"}});
  seed_paper(computer);
  const Json r = result(computer.sync());
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["signed_in"], true);
  EXPECT_EQ(r["message"], "Your sign-in has ended. Sign in again to sync.");
  // The refused token stays in the settings; a sync that is turned away does not sign the user
  // out.
  EXPECT_EQ(computer.settings()["accountToken"], "no-longer-valid");
}

TEST_F(SyncNow, ARemovedLibraryFolderAnswersItsError) {
  Device computer = device("a");
  seed_paper(computer);
  // A live driver keeps the library open between commands, so the folder can vanish after opening
  // and before the sync.
  LiveDriver driver(computer.env);
  driver.send(driver_call("open_default_library"));
  // Reading the answer first makes sure the library is open before its folder is deleted.
  ASSERT_TRUE(Json::parse(driver.answer()).contains("ok"));
  fs::remove_all(computer.library_path());
  driver.send(driver_call("sync_now"));
  // The failure comes inside an "ok" answer with a message, not as an "err" line, so the result
  // still has its usual fields.
  const Json r = result(Json::parse(driver.answer()));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["signed_in"], true);
  EXPECT_EQ(r["message"], computer.library_path().string() + " is not a folder, and a library is one");
}

TEST_F(SyncNow, OverlappingSyncsRunOneAtATime) {
  Device computer = device("a");
  seed_paper(computer);
  // The delay holds the first sync at its summary for 2 seconds, long enough for the second
  // command to arrive. The pattern needs one more path part after "/sync/", so the list is not
  // delayed.
  cloud.fault({{"path", "^/api/sync/[^/]+/$"}, {"method", "GET"}, {"kind", "delay"}, {"seconds", 2}});
  LiveDriver driver(computer.env);
  driver.send(driver_call("open_default_library"));
  ASSERT_TRUE(Json::parse(driver.answer()).contains("ok"));
  driver.send(R"({"cmd":"sync_now","nowait":true})");
  driver.send(R"({"cmd":"sync_now","nowait":true})");
  // A multiset, because which of the two answers comes first is not part of the rule.
  std::multiset<std::string> answers{driver.answer(), driver.answer()};
  const std::string refused = R"({"err":"A sync is already running."})";
  EXPECT_EQ(answers.count(refused), 1u);
  // Erasing by value takes out each equal entry, so the size check after it proves that one other
  // answer is left.
  answers.erase(refused);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(result(Json::parse(*answers.begin()))["ok"], true) << *answers.begin();
  // One more sync after both answers shows that the claim was given back and that the refusal was
  // not lasting.
  driver.send(driver_call("sync_now"));
  EXPECT_EQ(result(Json::parse(driver.answer()))["ok"], true);
}

}  // namespace
