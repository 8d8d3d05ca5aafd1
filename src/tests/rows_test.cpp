/*
 * Checks how the entries of a library become the rows of the list: which works appear, in what
 * order and with which texts. The fixture tests seed entries into a temporary library and read
 * them back through works_in and info_from in the same process, without the driver. Seeding stamps
 * each entry later than the one before, so a test's order of calls decides which value of a field
 * wins. The plain tests at the end of the path cover the helpers for names, library titles and
 * sort keys, and the last test holds the rows against the general field readers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/reading.hpp"
#include "library_folder.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

using scrivela::Work;
using vexo_cite::Json;
using vexo_cite::Kind;

namespace {

Json person(const char* family, const char* given = nullptr) {
  Json name = {{"family", family}};
  // Without a given name the key is left out altogether and not set to null.
  if (given) name["given"] = given;
  return name;
}

// Keeps the order of the rows, so comparing the ids also checks the sorting.
std::vector<std::string> ids_of(const std::vector<Work>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

}  // namespace

class Rows : public LibraryFolder {
 protected:
  // A failed read is recorded as a test failure and gives an empty list, so the caller goes on
  // without touching a missing value.
  std::vector<Work> rows(bool trash = false) {
    auto rows = scrivela::works_in(library, trash);
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<Work>{};
  }
  // The count comes from info_from and not from the rows, so a test that checks both shows that
  // the two agree on what is live.
  std::uint64_t live_count() {
    auto info = scrivela::info_from(library);
    EXPECT_TRUE(info) << info.error();
    return info ? info->works : 0;
  }
};

// W2 is seeded first but listed second, since its title "b" sorts after "a"; the trash is sorted
// like the live list.
TEST_F(Rows, TrashFlagPicksTheSide) {
  seed("W2", {{"title", "b"}, {"deleted", true}});
  seed("W1", {{"title", "a"}, {"deleted", true}});
  EXPECT_TRUE(rows(false).empty());
  EXPECT_EQ(ids_of(rows(true)), (std::vector<std::string>{"W1", "W2"}));
  EXPECT_EQ(live_count(), 0u);
}

TEST_F(Rows, MergedPairIsOneRowWithBothMembersThings) {
  seed("W1", {{"title", "Same"}});
  seed("W2", {{"title", "Same"}, {"read-state", "read"}});
  // The arguments are in reverse order on purpose: merge puts the smaller id first, so the pair is
  // "W1:W2" either way.
  merge("W2", "W1");
  seed(Kind::collection, "C1", {{"name", "one"}, {"kind", "collection"}});
  seed(Kind::collection, "C2", {{"name", "two"}, {"kind", "tag"}});
  seed(Kind::membership, "M1", {{"collection", "C2"}, {"work", "W2"}});
  seed(Kind::membership, "M2", {{"collection", "C1"}, {"work", "W1"}});
  // With M2 this puts both members into C1, which must still be listed once on the merged row.
  seed(Kind::membership, "M3", {{"collection", "C1"}, {"work", "W2"}});
  seed(Kind::note, "N1", {{"work", "W2"}, {"body", "x"}});
  seed(Kind::attachment, "A1", {{"work", "W1"}, {"media-type", "text/plain"}});
  seed(Kind::attachment, "A2", {{"work", "W2"}, {"media-type", "application/pdf"}});
  auto live = rows();
  ASSERT_EQ(live.size(), 1u);
  // The row goes under the smaller id yet gathers from both: the read state, the note and the PDF
  // come from W2, and the attachments of the two are added up.
  EXPECT_EQ(live[0].id, "W1");
  EXPECT_TRUE(live[0].read);
  EXPECT_TRUE(live[0].has_note);
  EXPECT_EQ(live[0].attachments, 2u);
  EXPECT_TRUE(live[0].has_pdf);
  EXPECT_EQ(live[0].collections, (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(live_count(), 1u);
}

// One deleted member is enough to move the whole group to the trash, where it appears once under
// W1; the live member does not keep it in the list.
TEST_F(Rows, GroupWithOneMemberTrashedIsInTheTrashOnly) {
  seed("W1", {{"title", "Same"}});
  seed("W2", {{"title", "Same"}, {"deleted", true}});
  merge("W1", "W2");
  EXPECT_TRUE(rows(false).empty());
  EXPECT_EQ(ids_of(rows(true)), (std::vector<std::string>{"W1"}));
  EXPECT_EQ(live_count(), 0u);
}

TEST_F(Rows, OnlyLiveThingsCount) {
  seed("W1", {{"title", "t"}});
  // Each thing seeded from here on fails to count in its own way: a deleted collection, a
  // collection that has no entries, a note with only blanks and a deleted attachment.
  seed(Kind::collection, "CDEAD", {{"name", "gone"}, {"deleted", true}});
  seed(Kind::membership, "M1", {{"collection", "CDEAD"}, {"work", "W1"}});
  seed(Kind::membership, "M2", {{"collection", "NEVER"}, {"work", "W1"}});
  seed(Kind::note, "N1", {{"work", "W1"}, {"body", "   "}});
  seed(Kind::attachment, "A1", {{"work", "W1"}, {"media-type", "application/pdf"}, {"deleted", true}});
  // The media type is compared with its case, so this one counts as an attachment but not as a
  // PDF.
  seed(Kind::attachment, "A2", {{"work", "W1"}, {"media-type", "Application/PDF"}});
  auto live = rows();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(live[0].collections.empty());
  EXPECT_FALSE(live[0].has_note);
  EXPECT_EQ(live[0].attachments, 1u);
  EXPECT_FALSE(live[0].has_pdf);
  auto info = scrivela::info_from(library);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->collections, 0u);
}

TEST_F(Rows, SortByAuthorThenYearThenTitle) {
  seed("W1", {{"title", "z"}, {"author", Json::array({person("Zeta")})}});
  seed("W2", {{"title", "e"}, {"author", Json::array({person("\xC3\x89mile")})}});
  seed("W3", {{"title", "a"}, {"author", Json::array({person("adams")})}});
  seed("W4", {{"title", "n"}});
  seed("W5", {{"title", "y999"}, {"author", Json::array({person("Berg")})}, {"year", "999"}});
  seed("W6", {{"title", "y2020"}, {"author", Json::array({person("Berg")})}, {"year", "2020"}});
  seed("W7", {{"title", "none"}, {"author", Json::array({person("Berg")})}});
  seed("W8", {{"title", "B"}, {"author", Json::array({person("CASE")})}});
  seed("W9", {{"title", "a"}, {"author", Json::array({person("case")})}});
  seed("WA", {{"title", "b"}, {"author", Json::array({person("Case")})}});
  // W4 has no author and comes first. Within Berg the missing year leads, and "2020" precedes
  // "999" because years compare as text. "B" and "b" are equal without case, and W8 stands before
  // WA. The accented name follows Zeta, as its first letter lies beyond ASCII.
  EXPECT_EQ(ids_of(rows()),
            (std::vector<std::string>{"W4", "W3", "W7", "W6", "W5", "W9", "W8", "WA", "W1", "W2"}));
}

TEST_F(Rows, RatingIsAPlainNumberFromOneTo255) {
  // The value must be stored as an integer: 5.0 and "5" give no rating although they look like
  // five. 0 and 256 lie just outside the range, 1 and 255 on its edges.
  const std::vector<std::pair<Json, std::optional<std::uint8_t>>> cases = {
      {0, std::nullopt}, {256, std::nullopt}, {-1, std::nullopt}, {4.5, std::nullopt}, {"5", std::nullopt},
      {nullptr, std::nullopt}, {5.0, std::nullopt}, {1, 1}, {255, 255},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) seed("W" + std::to_string(i), {{"title", "t"}, {"rating", cases[i].first}});
  auto live = rows();
  ASSERT_EQ(live.size(), cases.size());
  for (const auto& row : live) {
    // The rows come back in sorted order, so the case is found from the id: "W3" leads to case 3.
    const auto& expected = cases[std::stoul(row.id.substr(1))].second;
    EXPECT_EQ(row.rating, expected) << row.id;
    // A work is a favourite exactly when it has a usable rating, however low.
    EXPECT_EQ(row.favourite, expected.has_value()) << row.id;
  }
}

TEST_F(Rows, RowFieldsFromTheReaders) {
  seed("W1", {{"title", 1984}, {"type", "book"}, {"read-state", "read"}, {"date-added", "2020-01-02T03:04:05Z"},
              {"author", Json::array({person("Smith"), person("Jones")})},
              {"issued", {{"date-parts", Json::parse("[[2019, 5]]")}}}});
  auto live = rows();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].title, "1984");
  EXPECT_EQ(live[0].kind, "book");
  EXPECT_EQ(live[0].author, "Smith and Jones");
  EXPECT_EQ(live[0].year, "2019");
  EXPECT_EQ(live[0].inline_label, "(Smith and Jones, 2019)");
  EXPECT_TRUE(live[0].read);
  // No such time was seeded: it is the stamp of the entries, NOW, written out as text.
  EXPECT_EQ(live[0].read_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(live[0].added, "2020-01-02T03:04:05Z");
}

TEST(FullNames, DisplayNamesOfANameList) {
  // Eight elements give five names. Texts are trimmed, a particle goes before the family name, and
  // a given name can stand alone. A blank literal falls back to the family name. A particle alone,
  // an empty object and a plain text give nothing.
  const Json names = Json::parse(R"j([
    {"literal": "  World Health Organization \n"},
    {"family": "Berg", "non-dropping-particle": "van der", "given": "Anna"},
    {"given": "Cher"},
    {"non-dropping-particle": "van"},
    {},
    "not an object",
    {"family": " Smith ", "given": " "},
    {"literal": "  ", "family": "Doe", "given": "J."}
  ])j");
  EXPECT_EQ(scrivela::full_names(names), (std::vector<std::string>{"World Health Organization", "van der Berg, Anna",
                                                                    "Cher", "Smith", "Doe, J."}));
  EXPECT_TRUE(scrivela::full_names(Json("x")).empty());
}

TEST(LibraryName, LastComponentAsText) {
  // A slash at the end is ignored. Paths whose last part is no real name, such as the root, ".."
  // or an empty path, fall back to "Library", and bytes that are not UTF-8 are replaced.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/Default.scvl", "Default.scvl"},
      {"/home/u/Default.scvl/", "Default.scvl"},
      {"relative/lib", "lib"},
      {"/", "Library"},
      {"/home/..", "Library"},
      {"", "Library"},
      {"/x/bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(scrivela::library_name(path), name) << path;
}

TEST(SortKey, SameAsLowerCasingTheWholeText) {
  const std::vector<std::string> texts = {
      "", "Zeta", "\xC3\x89mile", "M\xC3\xBCLLER", "\xCE\x9F\xCE\x94\xCE\xA3", "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3",
      "\xC4\xB0stanbul", "\xE1\xBA\x9E", "ABC \xF0\x9F\x93\x9A DEF", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
  };
  // The library's own lower-casing is the measure, so a faster route inside sort_key must still
  // give the same bytes, also for texts outside ASCII.
  for (const auto& text : texts) EXPECT_EQ(scrivela::sort_key(text), vexo_cite::unicode::to_lower(text)) << text;
}

TEST_F(Rows, RowTextsAgreeWithTheFieldReaders) {
  // Mostly odd shapes: empty date parts, a year inside a longer text, numbers and lists where a
  // text belongs. What matters is that both ways of reading treat them alike, so no expected texts
  // are written down.
  const std::vector<Json> works = {
      {{"title", "t"}},
      {{"author", Json::array({person("A"), person("B"), person("C")})}, {"year", 2001}},
      {{"author", Json::parse(R"j([{"literal":"Org"},{"family":"Berg","non-dropping-particle":" van "}])j")}},
      {{"author", "not a list"}, {"issued", {{"date-parts", Json::parse("[[]]")}}}, {"year", "1999"}},
      {{"issued", {{"date-parts", Json::parse(R"j([["c. 2019"]])j")}}}, {"type", 5}},
      {{"issued", "2001"}, {"title", Json::array()}},
      {{"author", Json::parse(R"j([{"family":""},{}])j")}, {"title", 2.5}},
  };
  for (std::size_t i = 0; i < works.size(); ++i) seed("W" + std::to_string(i), works[i]);
  auto fold = library.state();
  ASSERT_TRUE(fold);
  for (const auto& row : rows()) {
    // No pairs are seeded here, so a row's id is that of its one work and the lookup finds the
    // same fields the row was built from.
    const auto fields = fold->works.at(row.id).json_fields();
    EXPECT_EQ(row.author, vexo_cite::read::authors(fields)) << row.id;
    EXPECT_EQ(row.year, vexo_cite::read::year(fields)) << row.id;
    EXPECT_EQ(row.title, vexo_cite::read::text(fields, "title")) << row.id;
    EXPECT_EQ(row.kind, vexo_cite::read::text(fields, "type")) << row.id;
    EXPECT_EQ(row.added, vexo_cite::read::added(fold->works.at(row.id))) << row.id;
  }
}
