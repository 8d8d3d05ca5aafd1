#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/bibtex_write.hpp"

using namespace vexo_cite;

namespace {

std::vector<Fields> fixture_records() {
  std::ifstream in(std::string(VEXO_CITE_FIXTURES) + "/bibtex_roundtrip.json");
  return Json::parse(in).get<std::vector<Fields>>();
}

}  // namespace

// Written out and read back, every record comes back as it was, but for the
// fields the writer reported as lost.
TEST(BibtexRoundTrip, RecordsComeBackButForTheReportedLosses) {
  const auto records = fixture_records();
  const auto exported = bibtex::to_bibtex(records);
  const auto back = bibtex::from_bibtex(exported.text);
  EXPECT_TRUE(back.problems.empty());
  ASSERT_EQ(back.records.size(), records.size()) << exported.text;

  std::set<std::pair<std::string, std::string>> lost;
  for (const auto& loss : exported.losses) lost.insert({loss.key, loss.field});
  EXPECT_EQ(lost, (std::set<std::pair<std::string, std::string>>{
                      {"smith2020", "accessed"}, {"smith2020", "number"}, {"smith2020", "tags"}}));

  for (std::size_t i = 0; i < records.size(); ++i) {
    Fields expected = records[i];
    const std::string key = expected.at("id").get<std::string>();
    std::erase_if(expected, [&](const auto& field) { return lost.contains({key, field.first}); });
    EXPECT_EQ(Json(back.records[i]), Json(expected)) << exported.text;
  }

  // Reading back and writing again gives the same text, less the lost fields.
  EXPECT_EQ(bibtex::to_bibtex(back.records).text, exported.text);
}
