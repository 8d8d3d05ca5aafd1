// GET /v1/works over a real temporary library: search, limit and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <tuple>

#include "http_client.hpp"
#include "library_fixture.hpp"
#include "service_fixture.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite_service/server.hpp"

namespace {

using namespace vexo_cite_service;
using library_fixture::SeededLibrary;
using service_fixture::CountingService;
using service_fixture::request;

// An empty given name leaves the key out altogether, so most authors here have a family name only.
Json person(std::string family, std::string given = "") {
  Json out = {{"family", std::move(family)}};
  if (!given.empty()) out["given"] = std::move(given);
  return out;
}
// CSL nests the parts twice, a list of dates that are each a list of numbers: 2019 gives
// {"date-parts":[[2019]]}.
Json issued(int year) { return {{"date-parts", Json::array({Json::array({year})})}}; }

// A small library in which each work has one peculiarity: no author, no year, an author that is
// not an array, a place in the Trash, or a merge. The tests use its ids directly, so a new row
// here changes their expected lists.
class Works : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::tuple<std::string, std::string, Json>> rows = {
        {"w00", "author", Json::array({person("Smith")})}, {"w00", "issued", issued(2019)},
        {"w00", "title", "Earlier id"},
        {"w01", "author", Json::array({person("Smith", "Jane")})}, {"w01", "issued", issued(2019)},
        {"w01", "title", "On Cells"}, {"w01", "container-title", "Nature"},
        {"w02", "author", Json::array({person("de Vries")})}, {"w02", "issued", issued(2019)},
        {"w02", "title", "Quote \" inside"},
        {"w03", "author", Json::array({person("Zhang")})}, {"w03", "title", "Zed"},
        {"w04", "editor", Json::array({person("Editor", "Ed")})}, {"w04", "issued", issued(2000)},
        {"w04", "title", "Edited"},
        {"w05", "author", Json::array({person("Smith")})}, {"w05", "issued", issued(999)}, {"w05", "title", "Old"},
        {"w06", "author", Json::array({person("Smith")})}, {"w06", "title", "Undated"},
        {"w07", "author", Json::array({person("Smith")})}, {"w07", "deleted", true},
        {"w08", "author", Json::array({person("Hill")})}, {"w08", "title", "Merged A"},
        {"w09", "container-title", "Merged Journal"},
        {"w10", "author", Json::array({person("Jones")})}, {"w11", "title", "Gone"}, {"w11", "deleted", true},
        {"w12", "author", Json::array({person("\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82")})},
        {"w12", "title", "Stone"},
        {"w13", "author", "Not an array"}, {"w13", "title", "Strange"},
    };
    // Sixty works, x10 to x69, enough for the default limit to cut in the middle of them. Starting
    // at 10 keeps every id at two digits, so text order is number order.
    for (int i = 0; i < 60; ++i) {
      const std::string id = "x" + std::to_string(10 + i);
      rows.push_back({id, "author", Json::array({person("Filler")})});
      rows.push_back({id, "issued", issued(2001)});
      rows.push_back({id, "title", "Filler"});
      rows.push_back({id, "container-title", "Periodical"});
    }
    seeded.fields(rows);
    // This group is listed as w08 and takes its container title from w09, which has nothing else.
    seeded.merge("w08", "w09");
    // w11 is deleted, and the merge takes w10 out of the lists with it: neither id appears in any
    // expected result.
    seeded.merge("w10", "w11");
  }

  // The ids in the order of the answer, asked of the service directly without a socket. Any status
  // but 200 fails the calling test and shows the body.
  std::vector<std::string> ids(const TextMap& query) {
    const Response response = counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", query));
    EXPECT_EQ(response.status, 200) << response.body;
    std::vector<std::string> out;
    // The parsed answer needs a name: looping over a member of a temporary would leave the loop
    // with a reference to a destroyed object.
    const Json answer = Json::parse(response.body);
    for (const Json& row : answer["works"]) out.push_back(row["id"]);
    return out;
  }

  // Declared before the service, which is built from its library, and therefore destroyed after
  // it.
  SeededLibrary seeded;
  CountingService counting{seeded.library};
};


TEST_F(Works, OrderAndLimit) {
  // "" first (no year before a year), then capitals in byte order ("Filler",
  // "Hill", "Smith", "Zhang"), then "de Vries", then non-ASCII; equal
  // authors by year as text, then by id.
  std::vector<std::string> want = {"w13", "w04"};
  for (int i = 0; i < 60; ++i) want.push_back("x" + std::to_string(10 + i));
  // The Smiths show the rule: w06 has no year, w00 and w01 share 2019 and go by id, and w05 comes
  // last because years compare as text and "999" is greater than "2019".
  want.insert(want.end(), {"w08", "w06", "w00", "w01", "w05", "w03", "w02", "w12"});
  // The limit of 500 is above the 70 works listed (2 + 60 + 8), so this is the whole order. The
  // slices below are cut from it, hence the ASSERT.
  ASSERT_EQ(ids({{"limit", "500"}}), want);
  // w13, w04 and the fillers x10 to x57.
  const std::vector<std::string> first50(want.begin(), want.begin() + 50);
  struct Case {
    TextMap query;
    std::vector<std::string> want;
  };
  // A limit of 0 counts as 1. One that does not read as a whole number falls back to the default
  // of 50 and is no error: "abc", "-1", "", "7.0", " 7" and a number past 64 bits all do. "+7" is
  // accepted. With a search the limit counts the matches, so "smith" with limit 1 gives w06, the
  // first Smith.
  const std::vector<Case> cases = {
      {{}, first50},
      {{{"q", ""}}, first50},
      {{{"q", " \t\xE3\x80\x80"}}, first50},  // ideographic space is white space too
      {{{"limit", "0"}}, {"w13"}},
      {{{"limit", "1000"}}, want},
      {{{"limit", "abc"}}, first50},
      {{{"limit", "-1"}}, first50},
      {{{"limit", ""}}, first50},
      {{{"limit", "7.0"}}, first50},
      {{{"limit", "+7"}}, std::vector<std::string>(want.begin(), want.begin() + 7)},
      {{{"limit", " 7"}}, first50},
      {{{"limit", "18446744073709551616"}}, first50},
      {{{"q", "smith"}, {"limit", "1"}}, {"w06"}},
  };
  for (const Case& c : cases) {
    // The empty query needs its own label, as an empty map has no first pair to show. Of a query
    // with two pairs only the first is named.
    SCOPED_TRACE(c.query.empty() ? std::string("(none)") : c.query.begin()->first + "=" + c.query.begin()->second);
    EXPECT_EQ(ids(c.query), c.want);
  }
  // Each request opens the library once: the 13 cases and the full list before them.
  EXPECT_EQ(*counting.opened, static_cast<int>(cases.size()) + 1);
}

TEST_F(Works, Search) {
  struct Case {
    std::string q;
    std::vector<std::string> want;
  };
  // Each word must occur somewhere in a work's text, in any order, inside other words and whatever
  // the case: "mit" finds the Smiths. Given names count although rows show only the family name,
  // so "jane" finds w01. Texts are matched as JSON writes them: a backslash and a quote find the
  // quote inside w02's title, and two quotes find the works with an empty text. That leaves out
  // w01 and the fillers, which have every field.
  const std::vector<Case> cases = {
      {"SMITH", {"w06", "w00", "w01", "w05"}},
      {"smith 2019", {"w00", "w01"}},
      {"2019   Smith", {"w00", "w01"}},
      {"mit", {"w06", "w00", "w01", "w05"}},
      {"jane", {"w01"}},
      {"editor", {"w04"}},
      {"merged journal", {"w08"}},
      {"jones", {}},
      {"gone", {}},
      {"array", {}},
      {"\\\"", {"w02"}},
      {"\"\"", {"w13", "w04", "w08", "w06", "w00", "w05", "w03", "w02", "w12"}},
      {"\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3", {"w12"}},  // in capitals, final sigma
      {"nothing-like-this", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids({{"q", c.q}, {"limit", "500"}}), c.want) << c.q;
  // A single quote occurs in every work's text, so it finds all 70.
  EXPECT_EQ(ids({{"q", "\""}, {"limit", "500"}}).size(), 70u);
}

TEST_F(Works, Rows) {
  const Response response =
      counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", {{"q", "cells merged"}}));
  // "cells" is in w01 only and "merged" in w08 only. Words must meet in the same work, so the
  // answer is an empty list, still with status and shape of a normal one.
  EXPECT_EQ(response.body, "{\"works\":[]}");
  const Json rows = Json::parse(
      counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", {{"q", "merged"}})).body)["works"];
  ASSERT_EQ(rows.size(), 1u);
  // The raw strings use the delimiter x because the inline text ends in a parenthesis followed by
  // a quote, which would close a plain raw string too early. The row joins w08's author and title
  // with w09's container; a missing year is an empty text here and "no date" in the inline form.
  const std::string merged_row =
      R"x({"author":"Hill","container":"Merged Journal","id":"w08","inline":"(Hill, no date)","title":"Merged A","year":""})x";
  EXPECT_EQ(rows[0].dump(), merged_row);
  const Json cells = Json::parse(
      counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", {{"q", "cells"}})).body)["works"];
  // The year is a text, not a number, and Jane is not shown.
  const std::string cells_rows =
      R"x([{"author":"Smith","container":"Nature","id":"w01","inline":"(Smith, 2019)","title":"On Cells","year":"2019"}])x";
  EXPECT_EQ(cells.dump(), cells_rows);
}

TEST_F(Works, AnAnsweredRequestMakesTheWarmUpDue) {
  int runs = 0;
  // One arming is good for one run: the first answered request uses it up, and the second finds
  // nothing due. Without a socket it has already run when the request returns, so the counter can
  // be checked at once.
  vexo_cite_service::arm_warm_up([&runs] { ++runs; });
  ids({{"q", "smith"}});
  EXPECT_EQ(runs, 1);
  ids({});
  EXPECT_EQ(runs, 1);
}

TEST(WorksFailure, OpenerFails) {
  // Built without a library, so its opener fails with "no library here". The request then ends as
  // a 503 that carries this reason after a fixed beginning.
  CountingService failing;
  const Response response = failing.service.handle(request("GET", "/v1/works"));
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, R"({"error":"The Scrivela library cannot be opened: no library here"})");
}

}  // namespace

TEST_F(Works, RowsAfterAChangeAreThoseOfAFreshRead) {
  // The whole body is compared, so a row out of place shows up as well as a wrong field.
  const auto body = [&] {
    return counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", {{"limit", "500"}})).body;
  };
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  // The changes are not undone: each works on the library as the ones before it left it.
  const std::vector<Change> changes = {
      {"a year that moves the row", [&] { seeded.field("w05", "issued", issued(2030)); }},
      {"a title", [&] { seeded.field("x20", "title", "Renamed filler"); }},
      {"a work trashed", [&] { seeded.trash("w06"); }},
      {"a work out of the Trash", [&] { seeded.trash("w07", false); }},
      {"a new work", [&] { seeded.field("w14", "title", "Newcomer"); }},
      {"a member of a merge group", [&] { seeded.field("w09", "container-title", "Other Journal"); }},
      {"a merge", [&] { seeded.merge("w00", "w01"); }},
      {"a note", [&] { seeded.seed(vexo_cite::Kind::note, "n1", "work", "w03"); }},
  };
  body();  // the rows are kept from here on
  for (const Change& change : changes) {
    change.make();
    const std::string kept = body();
    // Order matters here: the kept rows must answer after the change and before they are
    // forgotten. The read that follows builds new ones, and these are what the next change is
    // applied to.
    vexo_cite::kept::forget_all();
    EXPECT_EQ(kept, body()) << change.name;
  }
}

TEST_F(Works, RowsAfterManyChangesOfOneWork) {
  // Each change leaves the old row's texts behind, past a block's size here,
  // until the kept rows are made afresh.
  const auto body = [&] {
    return counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", {{"limit", "500"}})).body;
  };
  // 100,000 times one letter, from 'a' for the first change to 'f' for the sixth. Each title is
  // thus easy to find in a body and to tell from the others.
  const auto title = [](int change) { return std::string(100000, static_cast<char>('a' + change)); };
  body();
  std::vector<std::string> bodies;
  // Nothing is forgotten between the changes, so all six are applied to the same kept rows.
  for (int change = 0; change < 6; ++change) {
    seeded.field("x20", "title", title(change));
    bodies.push_back(body());
  }
  vexo_cite::kept::forget_all();
  const std::string fresh = body();
  ASSERT_EQ(bodies.back(), fresh);
  // Rows are ordered by author, year and id, so a new title moves nothing. The body after any
  // earlier change must then equal the fresh one with only this stretch of 'f' replaced by that
  // change's letter.
  const std::size_t at = fresh.find(title(5));
  ASSERT_NE(at, std::string::npos);
  for (int change = 0; change < 6; ++change) {
    std::string want = fresh;
    want.replace(at, title(5).size(), title(change));
    EXPECT_EQ(bodies[static_cast<std::size_t>(change)], want) << change;
  }
}

namespace {

// Past a few thousand works the rows' keys are made on several threads, in
// runs merged only as far as requests read them. The authors and years
// repeat, so equal keys fall in every run, ordered by id alone.
class ManyWorks : public ::testing::Test {
 protected:
  // Below 10,000, so the four digits of "p%04d" keep the ids in number order as text.
  static constexpr int COUNT = 4500;
  // What a row should show, worked out by the test itself rather than read back from the service.
  struct Expected {
    std::string author, year, id, title;
  };

  void SetUp() override {
    std::vector<std::tuple<std::string, std::string, Json>> rows;
    const std::vector<Json> authors = {
        Json::array({person("Smith")}),
        Json::array({person("Smith"), person("Jones")}),
        Json::array({person("Smith"), person("Jones"), person("Lee")}),
        Json::array({person("Adams")}),
        Json(),
        Json::array({{{"literal", "Org"}}}),
        Json::array({person("Smith", "Ann")}),
    };
    // Parallel to the authors above, index by index: two names are joined by "and", three shorten
    // to "et al.", a literal stands as it is, and the null author gives "". The first and last are
    // both "Smith", since the given name does not count.
    const std::vector<std::string> author_texts = {"Smith", "Smith and Jones", "Smith et al.", "Adams", "", "Org",
                                                   "Smith"};
    for (int i = 0; i < COUNT; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "p%04d", i);
      // Work 97, for example: 97 % 7 is 6, so "Smith"; it is a multiple of 97, so "Title 97 rare";
      // and 97 % 4 is 1, so the year is 2001.
      Expected row{author_texts[i % 7], "", id, "Title " + std::to_string(i) + (i % 97 == 0 ? " rare" : "")};
      if (!authors[i % 7].is_null()) rows.push_back({id, "author", authors[i % 7]});
      // Multiples of 11 take their year from a plain "year" field instead of "issued". This is
      // tested first, so 33 has 1999, while other multiples of 3 have no year at all.
      if (i % 11 == 0) {
        rows.push_back({id, "year", "1999"});
        row.year = "1999";
      } else if (i % 3 != 0) {
        rows.push_back({id, "issued", issued(2000 + i % 4)});
        row.year = std::to_string(2000 + i % 4);
      }
      rows.push_back({id, "title", row.title});
      expected.push_back(std::move(row));
    }
    seeded.fields(rows);
    // The order the service must follow: author, then year, both as text with the empty one first,
    // then id.
    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
      return std::tie(a.author, a.year, a.id) < std::tie(b.author, b.year, b.id);
    });
  }

  std::string body(const TextMap& query) {
    const Response response = counting.service.handle(request("GET", "/v1/works", {{"host", "localhost"}}, "", query));
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body;
  }
  std::vector<std::string> ids(const TextMap& query) {
    std::vector<std::string> out;
    const Json answer = Json::parse(body(query));
    for (const Json& row : answer["works"]) out.push_back(row["id"]);
    return out;
  }
  // The ids of the expected rows whose title holds `word`, at most `limit`.
  std::vector<std::string> titled(const std::string& word, std::size_t limit) {
    std::vector<std::string> out;
    // The rows are already sorted, so the matches come in list order and the limit keeps the first
    // ones. Unlike the service's search, this one minds the case.
    for (const Expected& row : expected)
      if (out.size() < limit && row.title.find(word) != std::string::npos) out.push_back(row.id);
    return out;
  }

  SeededLibrary seeded;
  CountingService counting{seeded.library};
  std::vector<Expected> expected;
};

TEST_F(ManyWorks, ListsAndSearchesFromAFreshStartFollowTheWholeOrder) {
  struct Step {
    TextMap query;
    std::vector<std::string> want;
  };
  // The empty word is found in every title, so this is the whole order.
  const std::vector<std::string> all = titled("", COUNT);
  const auto first = [&](std::size_t n) { return std::vector<std::string>(all.begin(), all.begin() + n); };
  // Each sequence starts from a fresh read, so from rows that are keys alone.
  const std::vector<std::pair<const char*, std::vector<Step>>> sequences = {
      {"a list, then searches",
       {{{}, first(50)},
        {{{"q", "rare"}, {"limit", "500"}}, titled(" rare", 500)},
        {{{"limit", "500"}}, first(500)},
        {{{"q", "44"}, {"limit", "500"}}, titled("44", 500)},
        {{{"limit", "3"}}, first(3)}}},
      {"a search first",
       {{{{"q", "rare"}, {"limit", "20"}}, titled(" rare", 20)},
        {{{"limit", "1"}}, first(1)},
        {{{"limit", "500"}}, first(500)}}},
      {"a search of every row first",
       {{{{"q", "title"}, {"limit", "500"}}, first(500)}, {{{"q", "nothing-like-this"}}, {}}, {{}, first(50)}}},
  };
  for (const auto& [name, steps] : sequences) {
    SCOPED_TRACE(name);
    // Forgotten once per sequence and not per step: later steps must cope with whatever the
    // earlier ones have already ordered or read, such as 500 rows wanted after 50.
    vexo_cite::kept::forget_all();
    for (const Step& step : steps) EXPECT_EQ(ids(step.query), step.want);
  }
}

TEST_F(ManyWorks, AChangeAfterAFirstListGivesTheRowsOfAFreshRead) {
  const std::vector<TextMap> queries = {{{"limit", "500"}}, {{"q", "rare"}, {"limit", "500"}}, {{"q", "smith 2001"}}};
  vexo_cite::kept::forget_all();
  (void)body({{"limit", "2"}});
  // p0001 was "Title 1", so the new title brings it into the results for "rare".
  seeded.field("p0001", "title", "Renamed rare");
  seeded.field("p0002", "author", Json::array({person("Aardvark")}));
  std::vector<std::string> kept;
  // All answers are collected before anything is forgotten, since the first request afterwards
  // already reads the library anew.
  for (const TextMap& query : queries) kept.push_back(body(query));
  vexo_cite::kept::forget_all();
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(kept[i], body(queries[i])) << i;
  // Equal bodies alone would not prove that the changes arrived; these two searches find them by
  // their new texts.
  EXPECT_EQ(ids({{"q", "aardvark"}}), std::vector<std::string>{"p0002"});
  EXPECT_EQ(ids({{"q", "renamed"}}), std::vector<std::string>{"p0001"});
}

TEST_F(Works, OverASocketTheWarmUpWaitsUntilTheAnswerIsSent) {
  // The warm-up holds its thread until the client has the whole answer: run
  // before the answer went out, it would hold the answer back instead.
  std::promise<void> answered;
  std::shared_future<void> answer_in = answered.get_future().share();
  std::promise<bool> ran;
  // The wait is bounded: a warm-up run before the answer went out gives false after ten seconds
  // instead of blocking the test for good.
  arm_warm_up([&] { ran.set_value(answer_in.wait_for(std::chrono::seconds(10)) == std::future_status::ready); });
  // Port 0 lets the system choose a free one, and the result holds the port to ask.
  auto port = start(0, counting.service);
  ASSERT_TRUE(port) << port.error();
  const std::string answer = http_client::ask(*port, http_client::get("/v1/works?q=smith&limit=1"));
  answered.set_value();
  EXPECT_EQ(http_client::body_of(answer),
            R"x({"works":[{"author":"Smith","container":"","id":"w06","inline":"(Smith, no date)","title":"Undated","year":""}]})x");
  // This waits until the warm-up has run, which also has to happen before the promises it refers
  // to go out of scope.
  EXPECT_TRUE(ran.get_future().get());
  // Leaves nothing armed that refers to this test's locals.
  arm_warm_up(nullptr);
}

}  // namespace
