// POST /v1/standing over a real temporary library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.hpp"
#include "service_fixture.hpp"
#include "vexo_cite/identity.hpp"

namespace {

using namespace vexo_cite_service;
using library_fixture::SeededLibrary;
using service_fixture::CountingService;
using service_fixture::post_json;

// These ids sort by their letter. The case of two works with one key depends on it: H must come
// after G to be the last id.
const std::string A = "01HWA00000000000000000000A";
const std::string B = "01HWB00000000000000000000B";
const std::string C = "01HWC00000000000000000000C";
const std::string D = "01HWD00000000000000000000D";
const std::string E = "01HWE00000000000000000000E";
const std::string F = "01HWF00000000000000000000F";
const std::string G = "01HWG00000000000000000000G";
const std::string H = "01HWH00000000000000000000H";
const std::string J = "01HWJ00000000000000000000J";

// The stored "keys" field a work with this record gets.
Json keys_of(const vexo_cite::Fields& record) {
  // Uses the library's own key computation, so the stored keys match those the service works out
  // from the same record.
  return vexo_cite::document::keys_json(vexo_cite::identity::keys_for(record));
}
// Gives a list of one key, the shape used both for a stored "keys" field and for the keys an item
// carries. It can hold a key that no record here would yield, such as custom "k-e".
Json one_key(const std::string& kind, const std::string& value) {
  return Json::array({{{"kind", kind}, {"value", value}}});
}

// Returns the parsed body for errors too, since those are also JSON. A wrong status is reported
// with the body but does not stop the test.
Json stood(const CountingService& counting, const std::string& body, std::uint16_t status = 200) {
  const Response response = counting.service.handle(post_json("/v1/standing", body));
  EXPECT_EQ(response.status, status) << response.body;
  return Json::parse(response.body);
}

// The library id is Json rather than a string so that a case can expect null, as every standing
// but "same" does.
struct StandingCase {
  std::string name;
  Json item;  // as the document carries it
  std::string standing;
  Json library_id;
};

TEST(Standing, WhereEachCarriedWorkStands) {
  SeededLibrary seeded;
  seeded.fields({
      {A, "title", "Alpha"},
      {A, "DOI", "10.1/a"},
      {A, "keys", keys_of({{"DOI", "10.1/a"}})},
      {B, "title", "Merged into alpha"},
      // The group's "keys" is its newest write: B's, which holds both.
      {B, "keys", [] {
         Json keys = keys_of({{"DOI", "10.1/a"}});
         // one_key returns a list, so its first element is taken; pushing the list itself would
         // nest it inside the keys.
         keys.push_back(one_key("custom", "k-b")[0]);
         return keys;
       }()},
      // C in the Trash; D, live, shares its key.
      {C, "title", "Trashed"},
      {C, "keys", keys_of({{"DOI", "10.1/c"}})},
      {C, "deleted", true},
      {D, "title", "Shares the trashed key"},
      {D, "keys", keys_of({{"DOI", "10.1/c"}})},
      // E holds a stored key the record would not yield; F the DOI.
      {E, "keys", one_key("custom", "k-e")},
      {F, "keys", keys_of({{"DOI", "10.1/f"}})},
      // G and H carry one key.
      {G, "keys", one_key("isbn", "9780306406157")},
      {H, "keys", one_key("isbn", "9780306406157")},
      // J: its only match is in the Trash.
      {J, "keys", keys_of({{"DOI", "10.1/j"}})},
      {J, "deleted", true},
  });
  // After the merge B's id still counts as in the library, but a match on B's key "k-b" must
  // answer with A.
  seeded.merge(A, B);
  // An id the library knows decides first, whatever the record says: C is "deleted" although live
  // D shares its DOI. Only an unknown id is matched by keys, the carried ones before those
  // computed from the record. So zotero:2 gives E through "k-e" although its DOI is F's, and
  // zotero:3, whose carried key misses, falls back to F. Trashed works never match, which leaves
  // zotero:6 "missing".
  const std::vector<StandingCase> cases = {
      {"live id, whatever its record", {{"id", A}, {"csl", {{"DOI", "10.1/f"}}}}, "library", nullptr},
      {"merged into another", {{"id", B}, {"csl", Json::object()}}, "library", nullptr},
      {"trashed while a live work shares its keys", {{"id", C}, {"csl", {{"DOI", "10.1/c"}}}}, "deleted", nullptr},
      {"foreign id with a library DOI", {{"id", "zotero:1"}, {"csl", {{"DOI", "10.1/a"}}}}, "same", A},
      {"a carried key before the computed ones",
       {{"id", "zotero:2"}, {"csl", {{"DOI", "10.1/f"}}}, {"keys", one_key("custom", "k-e")}}, "same", E},
      {"computed keys after a carried key that misses",
       {{"id", "zotero:3"}, {"csl", {{"DOI", "10.1/f"}}}, {"keys", one_key("custom", "none")}}, "same", F},
      {"two works with one key: the last id", {{"id", "zotero:4"}, {"csl", Json::object()},
        {"keys", one_key("isbn", "9780306406157")}}, "same", H},
      {"a key of a merged-away work gives its representative",
       {{"id", "zotero:7"}, {"csl", Json::object()}, {"keys", one_key("custom", "k-b")}}, "same", A},
      {"no keys at all", {{"id", "zotero:5"}, {"csl", {{"title", "Ab"}}}}, "missing", nullptr},
      {"only a trashed work matches", {{"id", "zotero:6"}, {"csl", {{"DOI", "10.1/j"}}}}, "missing", nullptr},
      {"an unknown library id", {{"id", "01HWZ00000000000000000000Z"}, {"csl", Json::object()}}, "missing",
       nullptr},
  };
  Json items = Json::array();
  for (const StandingCase& c : cases) items.push_back(c.item);
  // Repeats the item that matches A by its DOI. Items are answered one for one, so the duplicate
  // must get its own row and not be folded into the first.
  items.push_back(cases[3].item);  // the same item twice

  CountingService counting(seeded.library);
  const Json works = stood(counting, Json{{"items", items}}.dump())["works"];
  // Stops the test on a wrong size, because the loop below indexes the rows by case number.
  ASSERT_EQ(works.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(works[i], (Json{{"id", cases[i].item["id"]}, {"libraryId", cases[i].library_id},
                              {"standing", cases[i].standing}}));
  }
  EXPECT_EQ(works[cases.size()], works[3]);
  // The whole request, twelve items here, shares one opening of the library.
  EXPECT_EQ(*counting.opened, 1);
}

TEST(Standing, AnswersInByteOrderAndFromEmptyLists) {
  SeededLibrary seeded;
  seeded.field(A, "title", "Alpha");
  CountingService counting(seeded.library);
  EXPECT_EQ(counting.service.handle(post_json("/v1/standing", R"({"items": []})")).body, R"({"works":[]})");
  // The body may also be given by position: the outer list stands for the request, its one element
  // is the item list, and each item is its id followed by its record. The exact text also fixes
  // the order of the names in the answer: id, libraryId, standing.
  EXPECT_EQ(counting.service.handle(post_json("/v1/standing", "[[[\"" + A + "\", {}]]]")).body,
            R"({"works":[{"id":")" + A + R"(","libraryId":null,"standing":"library"}]})");
  // No work has stored keys: nothing can be "same".
  EXPECT_EQ(stood(counting, R"({"items": [{"id": "x", "csl": {"title": "Alpha"}}]})")["works"][0]["standing"],
            "missing");
}

TEST(Standing, ReadsTheBodyBeforeOpeningTheLibrary) {
  CountingService failing;  // its opener always fails
  // Column 22 is the brace that closes the item, the point where the reader knows that "csl" will
  // not come.
  EXPECT_EQ(stood(failing, R"({"items": [{"id": "x"}]})", 400),
            (Json{{"error", "The request could not be read: missing field `csl` at line 1 column 22"}}));
  EXPECT_EQ(*failing.opened, 0);
  // The body is valid this time, so the opener is reached and its failure shows. An empty item
  // list does not spare the opening.
  EXPECT_EQ(stood(failing, R"({"items": []})", 503),
            (Json{{"error", "The Scrivela library cannot be opened: no library here"}}));
}

}  // namespace
