// POST /v1/items over a real temporary library.
#include <gtest/gtest.h>

#include <fstream>

#include "library_fixture.hpp"
#include "service_fixture.hpp"

namespace {

using namespace vexo_cite_service;
using library_fixture::SeededLibrary;
using service_fixture::CountingService;
using service_fixture::post_json;

// Ids are matched with their case: the first test also asks for A in lowercase and expects it
// among the unknown.
const std::string A = "01HWA00000000000000000000A";
const std::string B = "01HWB00000000000000000000B";
const std::string C = "01HWC00000000000000000000C";
const std::string D = "01HWD00000000000000000000D";
const std::string E = "01HWE00000000000000000000E";

// Sends the body straight to the service's handler, with no socket, and gives back the parsed
// answer. A wrong status is recorded without stopping, so the caller's comparison still runs and
// shows the answer too.
Json answer_of(const CountingService& counting, const std::string& body, std::uint16_t status = 200) {
  const Response response = counting.service.handle(post_json("/v1/items", body));
  EXPECT_EQ(response.status, status) << response.body;
  return Json::parse(response.body);
}

TEST(Items, AnswersFromTheMergedViewInTheOrderAsked) {
  SeededLibrary seeded;
  // A: every carried field and some that are not carried.
  seeded.field(A, "title", "Cells");
  // Json::array keeps this a list holding one name object.
  seeded.field(A, "author", Json::array({{{"family", "Smith"}, {"given", "Jane"}}}));
  seeded.field(A, "DOI", "10.1/a");
  seeded.field(A, "editor", Json::array({{{"family", "Ed"}}}));
  seeded.field(A, "note", "private");
  seeded.field(A, "year", 2019);
  seeded.field(A, "date-added", "2024-05-01T10:00:00Z");
  // A work's own "id" field travels inside "csl" and must not replace the id that the item is
  // answered under.
  seeded.field(A, "id", "own-id");
  // Stored keys come in both forms. The first has no "keying" and is answered with 0; the second
  // is an array and is answered as an object with 2.
  seeded.field(A, "keys", Json::array({{{"kind", "doi"}, {"value", "10.1/a"}}, {"title-author", "cells smith", 2}}));
  // B merged into A (A is the representative).
  seeded.field(B, "publisher", "Press");
  seeded.merge(A, B);
  // C: none of the carried fields, and a stored key without a text kind.
  seeded.field(C, "note", "only a note");
  // A kind of 5 is not text, so this key is dropped and C is answered with an empty list instead
  // of failing.
  seeded.field(C, "keys", Json::array({{{"kind", 5}, {"value", "x"}}}));
  // D and E merged, E in the Trash.
  seeded.field(D, "title", "Gone");
  seeded.field(E, "title", "Gone too");
  seeded.merge(D, E);
  // Trashing E alone makes the whole merged group unknown, so D is expected there as well.
  seeded.trash(E);

  CountingService counting(seeded.library);
  // Eight ids are asked: B, A and C are found, D and E are not, A is found again, and the last two
  // match nothing. Both lists keep the asking order and A appears twice.
  const Json got = answer_of(counting, "{\"ids\": [\"" + B + "\", \"" + A + "\", \"" + C + "\", \"" + D + "\", \"" + E +
                                           "\", \"" + A + "\", \"" + std::string("01hwa00000000000000000000a") +
                                           "\", \"nothing\"]}");
  const Json group_csl = {{"DOI", "10.1/a"},
                          {"author", Json::array({{{"family", "Smith"}, {"given", "Jane"}}})},
                          {"id", "own-id"},
                          {"publisher", "Press"},
                          {"title", "Cells"}};
  const Json group_keys = Json::array({{{"keying", 0}, {"kind", "doi"}, {"value", "10.1/a"}},
                                       {{"keying", 2}, {"kind", "title-author"}, {"value", "cells smith"}}});
  // B keeps the id it was asked by but carries the group's merged record, including A's title and
  // its own publisher.
  const Json want = {
      {"items", Json::array({{{"csl", group_csl}, {"id", B}, {"keys", group_keys}},
                             {{"csl", group_csl}, {"id", A}, {"keys", group_keys}},
                             {{"csl", Json::object()}, {"id", C}, {"keys", Json::array()}},
                             {{"csl", group_csl}, {"id", A}, {"keys", group_keys}}})},
      {"unknown", Json::array({D, E, "01hwa00000000000000000000a", "nothing"})}};
  EXPECT_EQ(got, want);
  // Members in byte order at every depth, "csl" names capitals first.
  const Response raw = counting.service.handle(post_json("/v1/items", "{\"ids\":[\"" + A + "\"]}"));
  // Comparing parsed values would not notice member order, so the text itself is checked; position
  // 0 means the body starts with it.
  EXPECT_EQ(raw.body.find("{\"items\":[{\"csl\":{\"DOI\":\"10.1/a\",\"author\""), 0u) << raw.body;
  EXPECT_NE(raw.body.find("{\"keying\":0,\"kind\":\"doi\",\"value\":\"10.1/a\"}"), std::string::npos);
}

TEST(Items, BodyFormsAnswerAlike) {
  SeededLibrary seeded;
  seeded.field(A, "title", "Cells");
  CountingService counting(seeded.library);
  const Json plain = answer_of(counting, "{\"ids\":[\"" + A + "\",\"x\"]}");
  // The "ids" inside the unknown member must not be taken for the outer one.
  EXPECT_EQ(answer_of(counting, "{\"more\":{\"ids\":1},\"ids\":[\"" + A + "\",\"x\"]}"), plain);
  EXPECT_EQ(answer_of(counting, "[[\"" + A + "\",\"x\"]]"), plain);
  EXPECT_EQ(answer_of(counting, R"({"ids": []})"), (Json{{"items", Json::array()}, {"unknown", Json::array()}}));
}

TEST(Items, ReadsTheBodyBeforeOpeningTheLibrary) {
  CountingService failing;  // its opener always fails
  EXPECT_EQ(answer_of(failing, "", 400),
            (Json{{"error", "The request could not be read: EOF while parsing a value at line 1 column 0"}}));
  EXPECT_EQ(answer_of(failing, R"({"ids": 5})", 400),
            (Json{{"error", "The request could not be read: invalid type: integer `5`, expected a sequence at line 1 column 9"}}));
  // Two refused bodies must leave the count at zero; the valid one that follows raises it to one.
  EXPECT_EQ(*failing.opened, 0);
  EXPECT_EQ(answer_of(failing, R"({"ids": []})", 503),
            (Json{{"error", "The Scrivela library cannot be opened: no library here"}}));
  EXPECT_EQ(*failing.opened, 1);
}

TEST(Items, AnUnreadableLogIsUnavailable) {
  SeededLibrary seeded;
  std::filesystem::create_directories(seeded.library.path);
  std::filesystem::remove_all(seeded.library.log_folder());
  // A plain file now stands where the log folder should be, so it cannot be listed. The temporary
  // stream closes at the end of this statement, before the service looks.
  std::ofstream(seeded.library.log_folder()) << "not a folder";
  CountingService counting(seeded.library);
  // No ids are asked for, yet the answer is still 503: the library's state is read even when there
  // is nothing to look up.
  const Response response = counting.service.handle(post_json("/v1/items", R"({"ids": []})"));
  EXPECT_EQ(response.status, 503);
  // The expected text comes from the library's own failure, so the test does not depend on its
  // wording.
  const auto expected = seeded.library.state();
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(Json::parse(response.body), (Json{{"error", expected.error().text}}));
}

}  // namespace
