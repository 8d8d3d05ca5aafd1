// The account's list of libraries, read from the stand-in over HTTP: every
// element the program cannot use is skipped or takes its empty value, and
// every failure is one sentence.
#include <gtest/gtest.h>

#include <fstream>

#include "standin_fixture.hpp"
#include "vexo_cloud/cloud.hpp"

namespace {

using vexo_cloud::Held;
using vexo_cloud::Http;

class AccountLibraries : public ::testing::Test {
 protected:
  standin::Cloud cloud;
  // Has to follow the server, which issues it during member initialisation.
  std::string token = cloud.token("reader");

  // Answers the list with this status and body instead of the account's own.
  void answer_list(int status, const nlohmann::json& body) {
    // Anchored at both ends, so only the listing matches and not a single library's path. A body
    // given as a string is sent as raw text, which lets tests pass ready-made JSON or HTML.
    cloud.fault({{"path", "^/api/sync/$"}, {"kind", "status"}, {"status", status}, {"body", body}});
  }
};

TEST_F(AccountLibraries, ListsWhatTheAccountHoldsInItsOrder) {
  std::filesystem::create_directories(cloud.library_folder("reader", "01HW000000000000000000000B") / "log");
  // The temporary stream closes at the end of this statement, so the 3 bytes of "{}\n" are on disk
  // before the listing is asked for.
  std::ofstream(cloud.library_folder("reader", "01HW000000000000000000000B") / "log" / "a00000000001.jsonl") << "{}\n";
  std::filesystem::create_directories(cloud.library_folder("reader", "01HW000000000000000000000A"));
  cloud.control("library", {{"account", "reader"}, {"id", "01HW000000000000000000000A"}, {"name", "Thesis"}});
  auto listed = Http::libraries(cloud.site(), token);
  ASSERT_TRUE(listed) << listed.error();
  // A comes first although B was created first. B was given no name and is listed as "My library";
  // its 3 bytes are those of its log.
  EXPECT_EQ(*listed, (std::vector<Held>{{"01HW000000000000000000000A", "Thesis", 0},
                                        {"01HW000000000000000000000B", "My library", 3}}));
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(vexo_cloud::to_json(listed->front()).dump(),
            R"({"id":"01HW000000000000000000000A","name":"Thesis","bytes":0})");
}

TEST_F(AccountLibraries, ElementsAreReadTolerantly) {
  answer_list(200, {{"other", 1},
                    {"libraries",
                     {{{"id", 5}, {"name", "number id"}},
                      {{"id", " LIB1 "}, {"name", 3}, {"bytes", -1}},
                      {{"id", "LIB2"}, {"bytes", 2048.5}},
                      {{"id", "LIB2"}, {"name", "Two"}, {"bytes", 18446744073709551615ULL}, {"extra", true}},
                      "LIB3",
                      {{"name", "no id"}},
                      {{"id", "LIB4"}, {"bytes", "7"}},
                      {{"id", "LIB5"}, {"bytes", nullptr}}}}});
  auto listed = Http::libraries(cloud.site(), token);
  ASSERT_TRUE(listed) << listed.error();
  // Five of eight elements remain. A missing or non-text id drops the element, as does an element
  // that is not an object; a bad name becomes empty and a bad size 0. Ids are neither trimmed nor
  // merged, so " LIB1 " keeps its spaces and LIB2 appears twice.
  EXPECT_EQ(*listed, (std::vector<Held>{{" LIB1 ", "", 0},
                                        {"LIB2", "", 0},
                                        {"LIB2", "Two", 18446744073709551615ULL},
                                        {"LIB4", "", 0},
                                        {"LIB5", "", 0}}));
}

TEST_F(AccountLibraries, ShapesWithoutAListAreEmpty) {
  // In turn: an object where the array belongs, null, no such member, an array at the top, and
  // text that is not JSON.
  for (const nlohmann::json& body : {nlohmann::json{{"libraries", {{"id", "LIB1"}}}}, nlohmann::json{{"libraries", nullptr}},
                                     nlohmann::json::object(), nlohmann::json::array({1}), nlohmann::json("text")}) {
    cloud.clear_faults();
    answer_list(200, body);
    auto listed = Http::libraries(cloud.site(), token);
    ASSERT_TRUE(listed) << body.dump() << ": " << listed.error();
    EXPECT_TRUE(listed->empty()) << body.dump();
  }
}

TEST_F(AccountLibraries, FailuresAreSentences) {
  const std::string host(vexo_cloud::SERVICE_HOST);
  struct Case {
    int status;
    std::string body;
    std::string sentence;
  };
  // The 401 sentence ignores the body's error, while the 503 row quotes it; the empty body of the
  // 500 leaves only the status to report.
  const std::vector<Case> cases = {
      {401, R"({"error":"unauthorized"})", "Your sign-in has ended. Sign in again to sync."},
      {500, "", host + " answered 500 Internal Server Error to a sync request."},
      {503, R"({"error":"busy"})", host + " refused a sync request (503 Service Unavailable, busy)."},
  };
  for (const Case& c : cases) {
    cloud.clear_faults();
    answer_list(c.status, c.body);
    auto listed = Http::libraries(cloud.site(), token);
    ASSERT_FALSE(listed) << c.status;
    EXPECT_EQ(listed.error(), c.sentence);
  }
  cloud.clear_faults();
  answer_list(200, "<html>not json</html>");
  // With status 200 an unreadable body counts as an account without libraries, not as a failure.
  EXPECT_EQ(Http::libraries(cloud.site(), token), std::vector<Held>{});

  // Relies on nothing listening on port 1 of this machine.
  auto unreachable = Http::libraries("http://127.0.0.1:1", token);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(),
            "Could not reach " + host + ". Your library is safe on this computer; sync tries again shortly.");
}

TEST_F(AccountLibraries, TheSiteIsTrimmedToOneAddress) {
  // A slash left on the site would show up below as a path beginning with "//".
  for (const std::string& site : {cloud.site(), cloud.site() + "/", cloud.site() + "//", " " + cloud.site() + "/ "})
    ASSERT_TRUE(Http::libraries(site, token)) << site;
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/sync/");
    EXPECT_EQ(request["query"], "");
    EXPECT_EQ(request["bearer"], "valid");
  }
}

}  // namespace
