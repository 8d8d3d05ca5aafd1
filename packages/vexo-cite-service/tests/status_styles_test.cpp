// GET /v1/status and GET /v1/styles through the router.
#include <gtest/gtest.h>

#include <fstream>

#include "library_fixture.hpp"
#include "service_fixture.hpp"

namespace {

using namespace vexo_cite_service;
using library_fixture::SeededLibrary;
using library_fixture::TempFolder;
using service_fixture::CountingService;
using service_fixture::request;

const std::string A = "01HWA00000000000000000000A";
const std::string B = "01HWB00000000000000000000B";
const std::string C = "01HWC00000000000000000000C";
const std::string D = "01HWD00000000000000000000D";

// Counts through the route itself, so each figure below also tests the handler and its JSON.
std::uint64_t works_counted(const Service& service) {
  const Response response = service.handle(request("GET", "/v1/status"));
  EXPECT_EQ(response.status, 200) << response.body;
  return Json::parse(response.body)["library"]["works"].get<std::uint64_t>();
}

TEST(Status, MakesTheDefaultLibraryWhenMissing) {
  TempFolder folder;
  ::setenv("SCRIVELA_DATA", (folder.path() / "data").c_str(), 1);
  ::setenv("SCRIVELA_STORE", (folder.path() / "store").c_str(), 1);
  // Uses the real default opener, which finds its folders through the two variables set above;
  // they must be set before the first request.
  const Service service = Service::default_library(DEFAULT_PORT);
  const Response response = service.handle(request("GET", "/v1/status", {{"host", "localhost"}}, "", {{"ignored", "1"}}));
  ASSERT_EQ(response.status, 200) << response.body;
  // Opened only after the request, so the library must already have been made and kept: the id
  // read here has to equal the one in the answer.
  const auto library = vexo_cite::Library::open_default();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->id.size(), 26u);
  EXPECT_EQ(response.body, "{\"api\":1,\"library\":{\"id\":\"" + library->id +
                               "\",\"works\":0},\"name\":\"Scrivela\",\"service\":\"0.1.0\"}");
}

TEST(Status, CountsMergedGroupsOnceAndLeavesOutTheTrash) {
  SeededLibrary seeded;
  // Made before the works are written. The counts below still follow each later change, so the
  // service must read the library afresh for each request.
  CountingService counting(seeded.library);
  for (const std::string& id : {A, B, C, D}) seeded.field(id, "title", "Title of " + id);
  EXPECT_EQ(works_counted(counting.service), 4u);
  // The groups are now A with B, C, and D, which makes three.
  seeded.merge(A, B);
  EXPECT_EQ(works_counted(counting.service), 3u);
  seeded.trash(C);
  EXPECT_EQ(works_counted(counting.service), 2u);
  seeded.trash(C, false);
  EXPECT_EQ(works_counted(counting.service), 3u);
  // Trashing one member takes the whole merged pair out of the count: of the three groups only C
  // and D remain.
  seeded.trash(B);  // one member of the merged pair
  EXPECT_EQ(works_counted(counting.service), 2u);
}

TEST(Styles, TheThirtyOfferedStyles) {
  // The list of styles must not depend on a library, so an opener that fails, and is never called,
  // is enough.
  CountingService counting;  // its opener always fails
  const Response response = counting.service.handle(request("GET", "/v1/styles", {{"host", "localhost"}}, "", {{"q", "1"}}));
  ASSERT_EQ(response.status, 200);
  const Json rows = Json::parse(response.body)["styles"];
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front().dump(), R"({"id":"apa","name":"APA 7th edition","note":false})");
  EXPECT_EQ(rows.back()["id"], "turabian-author-date");
  // Checks both ways: chicago-notes must be marked as a note style, and no other row may be.
  for (const Json& row : rows) EXPECT_EQ(row["note"], row["id"] == "chicago-notes") << row.dump();
  EXPECT_EQ(*counting.opened, 0);
}

TEST(Styles, AnswerWhileTheLibraryCannotBeOpened) {
  TempFolder folder;
  // A regular file stands where a parent folder is needed, so no data folder can be made beneath
  // it. The stream is a temporary and closes at the end of this statement, before the service
  // runs.
  std::ofstream(folder.path() / "file") << "a regular file";
  ::setenv("SCRIVELA_DATA", (folder.path() / "file" / "data").c_str(), 1);
  ::setenv("SCRIVELA_STORE", (folder.path() / "store").c_str(), 1);
  const Service service = Service::default_library(DEFAULT_PORT);
  EXPECT_EQ(service.handle(request("GET", "/v1/styles")).status, 200);
  const Response status = service.handle(request("GET", "/v1/status"));
  EXPECT_EQ(status.status, 503);
  // Only the fixed beginning is compared; the rest is the reason given by the failed opening.
  EXPECT_TRUE(Json::parse(status.body)["error"].get<std::string>().starts_with(
      "The Scrivela library cannot be opened: "))
      << status.body;
}

}  // namespace
