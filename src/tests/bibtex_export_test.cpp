/*
 * Checks BibTeX export as a round trip: works are seeded into a library folder, turned into
 * records by bibtex_records, written by to_bibtex and read again by from_bibtex. The reading is
 * compared with the records, not with the seeded fields, since making the records already replaces
 * unsafe keys and leaves fields out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/import_export.hpp"
#include "library_folder.hpp"
#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/bibtex_write.hpp"

using vexo_cite::Fields;
using vexo_cite::Json;

class BibtexExport : public LibraryFolder {
 protected:
  std::vector<Fields> records(const std::vector<std::string>& ids) {
    auto got = scrivela::bibtex_records(library, ids);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::vector<Fields>{};
  }
};

// Every exported key reads back as the key of its entry.
TEST_F(BibtexExport, ExportedKeysReadBack) {
  // Commas, braces, quotes, brackets and white space do not survive in an exported key, so "a,b"
  // goes out as "a_b"; hence the comparison with got further down.
  const std::vector<std::string> own = {"plain", "a,b", "x}y", "x{y", "p(q)r", "two words", "line\nbreak",
                                        "quo\"te", "tab\there", "end)", "m\xC3\xBCller"};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < own.size(); ++i) {
    ids.push_back("W" + std::to_string(i));
    seed(ids.back(), {{"id", own[i]}, {"title", "T" + std::to_string(i)}});
  }
  const auto got = records(ids);
  const auto text = vexo_cite::bibtex::to_bibtex(got).text;
  const auto back = vexo_cite::bibtex::from_bibtex(text);
  EXPECT_TRUE(back.problems.empty());
  ASSERT_EQ(back.records.size(), got.size()) << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(back.records[i].fields().at("id"), got[i].at("id")) << text;
    EXPECT_EQ(back.records[i].fields().at("title"), got[i].at("title")) << text;
  }
}

// A whole export read back: every record as exported, but for the reported losses.
TEST_F(BibtexExport, ExportReadsBackAsExported) {
  std::ifstream in(std::string(VEXO_CITE_FIXTURES) + "/bibtex_roundtrip.json");
  const auto fixture = Json::parse(in);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < fixture.size(); ++i) {
    ids.push_back("W" + std::to_string(i));
    Json work = fixture[i];
    // Fields of the library's own, added to every work: none of them may turn up among the losses
    // asserted below.
    work["date-added"] = "2024-05-01T10:00:00Z";
    work["keys"] = Json::array();
    work["rating"] = 255;
    seed(ids.back(), work);
    // Trashing and restoring leaves a deleted field set to false behind, which must not show
    // either.
    seed(ids.back(), {{"deleted", true}});
    seed(ids.back(), {{"deleted", false}});
  }
  const auto records = this->records(ids);
  const auto exported = vexo_cite::bibtex::to_bibtex(records);
  const auto back = vexo_cite::bibtex::from_bibtex(exported.text);
  EXPECT_TRUE(back.problems.empty());
  ASSERT_EQ(back.records.size(), records.size());
  std::set<std::pair<std::string, std::string>> lost;
  for (const auto& loss : exported.losses) lost.insert({loss.key, loss.field});
  EXPECT_EQ(lost, (std::set<std::pair<std::string, std::string>>{
                      {"smith2020", "accessed"}, {"smith2020", "number"}, {"smith2020", "tags"}}));
  for (std::size_t i = 0; i < records.size(); ++i) {
    Fields expected = records[i];
    const std::string key = expected.at("id").get<std::string>();
    // Only what was reported lost under this very key is left out of the comparison; a field that
    // vanished unreported still fails it.
    std::erase_if(expected, [&](const auto& field) { return lost.contains({key, field.first}); });
    EXPECT_EQ(Json(back.records[i]), Json(expected));
    EXPECT_EQ(expected.at("id"), fixture[i].at("id"));
  }
}
