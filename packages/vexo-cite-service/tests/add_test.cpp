// POST /v1/add over real temporary libraries: the one endpoint that writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "library_fixture.hpp"
#include "service_fixture.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite_service/carried_works.hpp"
#include "vexo_cite_service/server.hpp"

namespace {

using namespace vexo_cite_service;
using library_fixture::SeededLibrary;
using service_fixture::CountingService;
using service_fixture::post_json;
using vexo_cite::Entry;
using vexo_cite::Library;

// LIVE and TRASHED name works that tests seed, TRASHED with a true "deleted" field. No test seeds
// UNKNOWN, which is still well formed, so an item carrying it is added under that id and not under
// a minted one.
const std::string LIVE = "01HWK00000000000000000000K";
const std::string TRASHED = "01HWT00000000000000000000T";
const std::string UNKNOWN = "01HWN00000000000000000000N";
// The four lists are present even when empty, so a comparison with this value also fails if a
// member goes missing or a new one appears.
const Json EMPTY_ANSWER = {
    {"added", Json::array()}, {"minted", Json::array()}, {"refused", Json::array()}, {"restored", Json::array()}};

// Calls the handler directly, without a socket. A wrong status is recorded with the body and the
// parse still runs; a body that is not JSON makes the parse throw, which fails the test.
Json added(const CountingService& counting, const std::string& body, std::uint16_t status = 200) {
  const Response response = counting.service.handle(post_json("/v1/add", body));
  EXPECT_EQ(response.status, status) << response.body;
  return Json::parse(response.body);
}

// This computer's own log: what the service wrote.
std::vector<Entry> written(const Library& library) {
  auto read = library.read();
  EXPECT_TRUE(read) << read.error().text;
  std::vector<Entry> own;
  // The failure is already recorded above. Going on would dereference a result that holds no
  // value.
  if (!read) return own;
  EXPECT_TRUE(read->malformed.empty());
  // Seeded entries bear another device's name, so this filter drops them. For example, TRASHED is
  // seeded with two entries, yet after a restoring request written_for gives one.
  for (Entry& entry : read->entries)
    if (entry.hlc.device == library.device) own.push_back(std::move(entry));
  return own;
}
// An empty list is a result the tests look for: it shows that the service filed nothing under that
// id.
std::vector<Entry> written_for(const Library& library, const std::string& id) {
  std::vector<Entry> out;
  for (Entry& entry : written(library))
    if (entry.id == id) out.push_back(std::move(entry));
  return out;
}

// The bytes of every log file: what a refused request must leave alone.
std::string log_bytes(const Library& library) {
  std::string all;
  // With no log folder the text is empty; the directory iterator below would throw instead.
  if (!std::filesystem::is_directory(library.log_folder())) return all;
  std::vector<std::filesystem::path> files;
  for (const auto& file : std::filesystem::directory_iterator(library.log_folder())) files.push_back(file.path());
  // A directory iterator promises no order, so without the sort two readings of the same files
  // could differ.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    // The name goes in with the bytes, so a new empty file or a renamed one also counts as a
    // change.
    all += file.filename().string() + ":" + std::string{std::istreambuf_iterator<char>(in), {}};
  }
  return all;
}

// Braced pairs that begin with a string become a JSON object in nlohmann-json, which is why
// callers can pass the fields as plain braces.
Json item(const std::string& id, Json csl) { return Json{{"id", id}, {"csl", std::move(csl)}}; }
std::string body_of_items(const Json& items) { return Json{{"items", items}}.dump(); }

TEST(Add, AnEmptyListWritesAtMostTheAuthor) {
  SeededLibrary seeded;
  CountingService counting(seeded.library);
  EXPECT_EQ(added(counting, R"({"items": []})"), EMPTY_ANSWER);
  const auto first = written(seeded.library);
  // Must stop the test here when it fails, since first[0] is read next.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].field, "author");
  // The author is now in force: nothing more.
  EXPECT_EQ(added(counting, R"({"items": []})"), EMPTY_ANSWER);
  // Compares whole entries, not their number, so an author entry written again in place of the
  // first would show as well.
  EXPECT_EQ(written(seeded.library), first);
}

// One request mixes the cases so that their order in the answer can be checked too: two foreign
// ids, a lower case one, an unknown one, one in the Trash and a live one. The live work appears in
// none of the four lists.
TEST(Add, TakesInEachWorkByItsId) {
  SeededLibrary seeded;
  seeded.fields({{LIVE, "title", "Live"}, {TRASHED, "title", "In the Trash"}, {TRASHED, "deleted", true}});
  CountingService counting(seeded.library);
  // Lower case is enough to make this a foreign id: the work gets a minted id, and nothing is
  // filed under the one given.
  const std::string lower = "01hwz00000000000000000000z";
  const Json items = Json::array({
      item("zotero:item/1", {{"title", "Foreign one"}}),
      item(lower, {{"title", "Lower case"}}),
      item(UNKNOWN, {{"title", "Unknown here"}}),
      item(TRASHED, {{"title", "Carried title"}}),
      item(LIVE, {{"title", "Carried title"}}),
      item("zotero:item/2", {{"title", "Foreign two"}}),
  });
  const Json got = added(counting, body_of_items(items));

  const Json minted = got["minted"];
  ASSERT_EQ(minted.size(), 3u);
  EXPECT_EQ(minted[0]["from"], "zotero:item/1");
  EXPECT_EQ(minted[1]["from"], lower);
  EXPECT_EQ(minted[2]["from"], "zotero:item/2");
  std::set<std::string> fresh;
  for (const Json& one : minted) {
    const std::string id = one["id"];
    EXPECT_TRUE(vexo_cite::id::is_ulid(id)) << id;
    // One time for the request: the first ten characters are shared.
    EXPECT_EQ(id.substr(0, 10), minted[0]["id"].get<std::string>().substr(0, 10));
    // Keeps what follows the shared time. Two equal endings would leave fewer than three in the
    // set.
    fresh.insert(id.substr(10));
  }
  EXPECT_EQ(fresh.size(), 3u);
  // The order is that of the request, with UNKNOWN standing third between the minted ids, not
  // after them.
  EXPECT_EQ(got["added"], Json::array({minted[0]["id"], minted[1]["id"], UNKNOWN, minted[2]["id"]}));
  EXPECT_EQ(got["restored"], Json::array({TRASHED}));
  EXPECT_EQ(got["refused"], Json::array());

  // Folds the log afresh, so the checks below rest on what was filed and not on what the answer
  // claimed.
  auto fold = seeded.library.state();
  ASSERT_TRUE(fold);
  // A missing work and one in the Trash both give "(none)", so a title coming back also proves
  // that the work is live.
  const auto titled = [&](const std::string& id) {
    const auto work = fold->work(id);
    return work && !work->deleted ? work->fields.at("title").get<std::string>() : std::string("(none)");
  };
  EXPECT_EQ(titled(minted[0]["id"]), "Foreign one");
  EXPECT_EQ(titled(minted[1]["id"]), "Lower case");
  EXPECT_EQ(titled(UNKNOWN), "Unknown here");
  // Restored, not rewritten; the live work untouched.
  EXPECT_EQ(titled(TRASHED), "In the Trash");
  EXPECT_EQ(titled(LIVE), "Live");
  const auto for_trashed = written_for(seeded.library, TRASHED);
  ASSERT_EQ(for_trashed.size(), 1u);
  // Restoring is one entry that sets "deleted" to false. The carried title is not filed, so the
  // title from before the deletion stands.
  EXPECT_EQ(for_trashed[0].field, "deleted");
  EXPECT_EQ(for_trashed[0].value, false);
  EXPECT_TRUE(written_for(seeded.library, LIVE).empty());
  EXPECT_TRUE(written_for(seeded.library, lower).empty());
  EXPECT_TRUE(written_for(seeded.library, "zotero:item/1").empty());
}

// The service keeps no tie between a foreign id and the id it minted: posting the same item again
// makes a second work.
TEST(Add, TheSameBodyTwiceMintsDifferentIds) {
  SeededLibrary seeded;
  CountingService counting(seeded.library);
  const std::string body = body_of_items(Json::array({item("zotero:item/1", {{"title", "Foreign"}})}));
  const Json first = added(counting, body), second = added(counting, body);
  EXPECT_NE(first["minted"][0]["id"], second["minted"][0]["id"]);
  EXPECT_EQ(second["added"], Json::array({second["minted"][0]["id"]}));
}

TEST(Add, ARefusedRequestLeavesTheLogAsItWas) {
  SeededLibrary seeded;
  seeded.field(LIVE, "title", "Live");
  CountingService counting(seeded.library);
  CountingService failing;  // its opener always fails
  const std::string before = log_bytes(seeded.library);
  for (const CountingService* service : {&counting, &failing}) {
    // The column counts from 1 and points at the 5, which is the 31st character of this body.
    EXPECT_EQ(added(*service, R"({"items": [{"id": "x", "csl": 5}]})", 400),
              (Json{{"error", "The request could not be read: invalid type: integer `5`, expected a map at line 1 column 31"}}));
    EXPECT_EQ(added(*service, "", 400)["error"],
              "The request could not be read: EOF while parsing a value at line 1 column 0");
    // Still 0 for both services: a body that cannot be read is answered before the opener is
    // called, so both give the same 400.
    EXPECT_EQ(*service->opened, 0);
  }
  EXPECT_EQ(log_bytes(seeded.library), before);

  // The body is read first, then the library is found unreadable.
  EXPECT_EQ(added(failing, R"({"items": []})", 503),
            (Json{{"error", "The Scrivela library cannot be opened: no library here"}}));
  EXPECT_EQ(*failing.opened, 1);

  // No id can be minted for a time past 48 bits: nothing is written, not even the author.
  auto carried = carried_works::read(body_of_items(Json::array({item(UNKNOWN, {{"title", "U"}}),
                                                                item("zotero:item/1", {{"title", "F"}})})));
  ASSERT_TRUE(carried);
  // 2^48 is one more than the largest time that 48 bits hold. UNKNOWN comes first and needs no
  // minted id, so the unchanged log below shows that one failed minting holds back the whole
  // batch.
  const Answer outcome = add_works(seeded.library, std::move(*carried), 1ULL << 48);
  ASSERT_FALSE(outcome);
  const Response response = answer(outcome, nullptr);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, R"({"error":"a time past the 48 bits a ULID has"})");
  EXPECT_EQ(log_bytes(seeded.library), before);
}

TEST(Add, AnUnreadableLogIsUnavailable) {
  SeededLibrary seeded;
  std::filesystem::remove_all(seeded.library.log_folder());
  // A plain file now stands where the folder was, so reading the log fails. The temporary stream
  // closes at the end of this statement, before the service looks.
  std::ofstream(seeded.library.log_folder()) << "not a folder";
  CountingService counting(seeded.library);
  // The expected text is taken from the library itself, so the test checks that the service passes
  // the error on unchanged.
  const auto expected = seeded.library.state();
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(added(counting, body_of_items(Json::array({item(UNKNOWN, {{"title", "U"}})})), 503),
            (Json{{"error", expected.error().text}}));
}

// size() counts bytes, as Content-Length requires, so a body with UTF-8 text is announced
// correctly.
std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
// Parses without exceptions: an unreadable body gives a discarded value, which the posting threads
// detect with is_object() instead of throwing.
Json asked(std::uint16_t port, const std::string& path, const std::string& body) {
  const std::string answer = http_client::ask(port, post(path, body));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  return Json::parse(http_client::body_of(answer), nullptr, false);
}

TEST(Add, ConcurrentWritersAppendWholeBatches) {
  SeededLibrary seeded;
  seeded.field(LIVE, "title", "Edited meanwhile");
  auto port = start(0, CountingService(seeded.library).service);
  ASSERT_TRUE(port) << port.error();

  // 8 posters send 4 requests of 12 works: 32 batches and 384 works, 48 ids for each poster.
  constexpr int POSTERS = 8, REQUESTS = 4, WORKS = 12;
  std::atomic<bool> posting = true;
  auto editor = std::async(std::launch::async, [&] {
    int edits = 0;
    // At least 20 edits are made even when the posters finish first.
    while (posting || edits < 20) {
      auto ok = vexo_cite::filing::set_work_field(seeded.library, LIVE, "note", "edit " + std::to_string(edits++),
                                                  1714557600000ULL);
      if (!ok) return ok.error().text;
    }
    return std::string();
  });
  std::vector<std::future<std::vector<std::string>>> posters;
  // p is copied because the loop goes on changing it while the thread runs. The rest is captured
  // by reference and outlives the threads, which are waited for below.
  for (int p = 0; p < POSTERS; ++p)
    posters.push_back(std::async(std::launch::async, [&, p] {
      std::vector<std::string> ids;
      for (int r = 0; r < REQUESTS; ++r) {
        Json items = Json::array();
        for (int w = 0; w < WORKS; ++w)
          items.push_back(item("doc-" + std::to_string(p) + "-" + std::to_string(r) + "-" + std::to_string(w),
                               {{"title", "Work " + std::to_string(w)}, {"note", std::string(300, 'x')}}));
        const Json got = asked(*port, "/v1/add", body_of_items(items));
        // A fatal assertion cannot be used in a lambda that returns a value. Stopping early
        // returns fewer than 48 ids, and the size check below reports it.
        if (!got.is_object() || got["added"].size() != WORKS) return ids;
        for (const Json& id : got["added"]) ids.push_back(id);
      }
      return ids;
    }));
  std::vector<std::string> all;
  for (auto& poster : posters) {
    auto ids = poster.get();
    EXPECT_EQ(ids.size(), std::size_t{REQUESTS * WORKS});
    all.insert(all.end(), ids.begin(), ids.end());
  }
  // Cleared after the posters have been waited for, so the editor keeps writing while batches are
  // still being appended.
  posting = false;
  EXPECT_EQ(editor.get(), "");

  auto read = seeded.library.read();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->malformed.empty()) << read->malformed.front().message;
  auto fold = seeded.library.state();
  ASSERT_TRUE(fold);
  for (const std::string& id : all) {
    const auto work = fold->work(id);
    ASSERT_TRUE(work && !work->deleted) << id;
    EXPECT_EQ(work->fields.count("title"), 1u);
    // The posted items have no "date-added", so finding it shows that the entry the service adds
    // by itself arrived along with the posted ones.
    EXPECT_EQ(work->fields.count("date-added"), 1u);
  }
}

TEST(Add, EndToEndOverHttp) {
  SeededLibrary seeded;
  auto port = start(0, CountingService(seeded.library).service);
  ASSERT_TRUE(port) << port.error();
  // The escapes as a document's JSON would carry them.
  const std::string body =
      R"({"items": [{"id": "zotero:item/9", "csl": {"title": "Caf\u00e9 \ud83d\ude00", "DOI": "10.9/cafe"}}]})";
  const Json first = asked(*port, "/v1/add", body);
  ASSERT_EQ(first["minted"].size(), 1u);
  const std::string one = first["minted"][0]["id"];

  const Json items = asked(*port, "/v1/items", Json{{"ids", {one}}}.dump());
  EXPECT_EQ(items["items"][0]["csl"]["title"], "Caf\xc3\xa9 \xf0\x9f\x98\x80");
  // The log holds the characters themselves as UTF-8, not the escapes they came in as.
  EXPECT_NE(log_bytes(seeded.library).find("Caf\xc3\xa9 \xf0\x9f\x98\x80"), std::string::npos);

  const std::string two = asked(*port, "/v1/add", body)["minted"][0]["id"];
  // Item 10 was not posted before, so its DOI is what ties it to the library. Two works now have
  // that DOI, and the answer names the one with the greater id. Both may be minted in the same
  // millisecond, so max decides here, not the order of posting.
  const Json standing =
      asked(*port, "/v1/standing", R"({"items": [{"id": "zotero:item/10", "csl": {"DOI": "10.9/cafe"}}]})");
  EXPECT_EQ(standing, (Json{{"works", {{{"id", "zotero:item/10"}, {"libraryId", std::max(one, two)},
                                        {"standing", "same"}}}}}));
}

}  // namespace
