// POST /v1/render over a real temporary library.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "service_fixture.hpp"

namespace {

using namespace vexo_cite_service;
using library_fixture::SeededLibrary;
using service_fixture::CountingService;
using service_fixture::post_json;

const Json SMITH = Json::array({{{"family", "Smith"}, {"given", "Jane"}}});
const Json NO_CITATIONS = Json::array();

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    seeded.fields({{"r1", "type", "article-journal"},
                   {"r1", "title", "Alpha"},
                   {"r1", "author", SMITH},
                   {"r1", "issued", {{"date-parts", {{2019}}}}},
                   {"r2", "title", "Merged away"},
                   {"r3", "type", "book"},
                   {"r3", "title", "Deleted"},
                   {"r3", "deleted", true}});
    seeded.merge("r1", "r2");
  }
  Response render(const std::string& body) { return counting.service.handle(post_json("/v1/render", body)); }
  Json rendered(const std::string& body) {
    const Response response = render(body);
    EXPECT_EQ(response.status, 200) << body << "\n" << response.body;
    return Json::parse(response.body);
  }

  SeededLibrary seeded;
  CountingService counting{seeded.library};
};

const std::string CARRIED_R3 =
    R"("items": {"r3": {"type": "book", "title": "Carried", "author": [{"family": "Carrier"}], "issued": {"date-parts": [[2001]]}}})";

TEST_F(Render, EdgeCases) {
  // Nothing to render: the style is never looked at.
  EXPECT_EQ(rendered(R"({"groups": [], "style": "bogus"})").dump(),
            R"({"bibliography":[],"citations":[],"citationsHtml":[],"missing":[],"noteStyle":false})");
  EXPECT_EQ(rendered(R"({"groups": [["nope"], ["nope2", "nope"]], "style": "bogus"})").dump(),
            R"({"bibliography":[],"citations":[null,null],"citationsHtml":[null,null],"missing":["nope","nope2"],"noteStyle":false})");
  // Something to render in a style outside the table.
  const Response bogus = render(R"({"groups": [["r1"]], "style": "bogus"})");
  EXPECT_EQ(bogus.status, 400);
  EXPECT_EQ(bogus.body, R"({"error":"No citation style \"bogus\""})");

  // An empty group and a group with a work found nowhere are null; no "items" is fine.
  const Json mixed = rendered(R"({"groups": [[], ["r1", "nope"], ["r1"]], "style": "apa"})");
  EXPECT_EQ(mixed["citations"][0], nullptr);
  EXPECT_EQ(mixed["citations"][1], nullptr);
  EXPECT_EQ(mixed["citationsHtml"][1], nullptr);
  ASSERT_TRUE(mixed["citations"][2].is_string());
  EXPECT_NE(mixed["citations"][2].get<std::string>().find("Smith"), std::string::npos);
  EXPECT_EQ(mixed["missing"], Json::array({"nope"}));
  ASSERT_EQ(mixed["bibliography"].size(), 1u);
  EXPECT_EQ(mixed["bibliography"][0]["id"], "r1");
  EXPECT_EQ(mixed["noteStyle"], false);

  // A deleted work carried in "items" renders from it and is missing, once
  // however often it is cited.
  const Json carried = rendered(R"({"groups": [["r3"], ["r3"]], "style": "apa", )" + CARRIED_R3 + "}");
  EXPECT_EQ(carried["missing"], Json::array({"r3"}));
  ASSERT_EQ(carried["bibliography"].size(), 1u);
  EXPECT_EQ(carried["bibliography"][0]["id"], "r3");
  EXPECT_NE(carried["bibliography"][0]["text"].get<std::string>().find("Carrier"), std::string::npos);
  EXPECT_TRUE(carried["citations"][0].is_string());

  // A merged id renders as its representative.
  const Json merged = rendered(R"({"groups": [["r2"]], "style": "apa"})");
  EXPECT_EQ(merged["missing"], Json::array());
  ASSERT_EQ(merged["bibliography"].size(), 1u);
  EXPECT_EQ(merged["bibliography"][0]["id"], "r1");
  EXPECT_EQ(merged["citations"], Json::array({mixed["citations"][2]}));

  // A blank locator is none; "12" is a page.
  const Json blank = rendered(R"({"groups": [[{"id": "r1", "locator": "  "}]], "style": "apa"})");
  EXPECT_EQ(blank["citations"][0], mixed["citations"][2]);
  const Json page = rendered(R"({"groups": [[{"id": "r1", "locator": "12"}]], "style": "apa"})");
  EXPECT_NE(page["citations"][0].get<std::string>().find("12"), std::string::npos) << page.dump();

  // A note style says so.
  EXPECT_EQ(rendered(R"({"groups": [["r1"]], "style": "chicago-notes"})")["noteStyle"], true);

  // A carried record that is not an object is refused before the library is opened.
  const int opened = *counting.opened;
  const Response refused = render(R"({"groups": [], "style": "apa", "items": {"r3": 5}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"error":"The request could not be read: invalid type: integer `5`, expected a map at line 1 column 48"})");
  EXPECT_EQ(*counting.opened, opened);
}

// The same document asked again answers the same; once the library changes
// (a field edited, a work trashed and carried instead) the same body answers
// from the changed library, never from the answer before.
TEST_F(Render, RepeatedDocumentFollowsTheLibrary) {
  const std::string body = R"({"groups": [["r1"], ["r1", "r3"]], "style": "apa", )" + CARRIED_R3 + "}";
  const Json first = rendered(body);
  EXPECT_EQ(rendered(body), first);
  ASSERT_EQ(first["bibliography"].size(), 2u);
  EXPECT_NE(first["bibliography"].dump().find("Merged away"), std::string::npos) << first.dump();

  seeded.field("r1", "title", "Beta");
  const Json edited = rendered(body);
  EXPECT_EQ(edited["bibliography"].dump().find("Merged away"), std::string::npos) << edited.dump();
  EXPECT_NE(edited["bibliography"].dump().find("Beta"), std::string::npos) << edited.dump();
  EXPECT_EQ(rendered(body), edited);

  seeded.trash("r1");
  const Json trashed = rendered(body);
  EXPECT_EQ(trashed["missing"], Json::array({"r1", "r3"}));
  EXPECT_EQ(trashed["citations"], Json::array({nullptr, nullptr}));
}

TEST(RenderFailure, OpenerFailsAfterTheBodyIsRead) {
  CountingService failing;
  const Response response = failing.service.handle(post_json("/v1/render", R"({"groups": [], "style": "apa"})"));
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, R"({"error":"The Scrivela library cannot be opened: no library here"})");
}

}  // namespace
