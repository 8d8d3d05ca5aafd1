/*
 * Pins down how works become BibTeX records: which key each gets, which fields stay in the library
 * and which ids are refused. made_key and safe_key are tested alone with plain values; the fixture
 * then seeds works and runs bibtex_records, where a work's own id, a made key and the suffixes
 * against duplicates come together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/import_export.hpp"
#include "library_folder.hpp"
#include "vexo_cite/bibtex_write.hpp"

using vexo_cite::Fields;
using vexo_cite::Json;

namespace {

Json person(const char* family, const char* given = nullptr) {
  Json name = {{"family", family}};
  if (given) name["given"] = given;
  return name;
}
Json literal(const char* text) { return {{"literal", text}}; }
Json names(std::initializer_list<Json> list) { return Json::array_t(list); }
// year(2019) gives {"date-parts": [[2019]]}; the value may also be text or a fraction, which the
// key cases use.
Json year(Json y) { return {{"date-parts", Json::array({Json::array({std::move(y)})})}}; }

std::vector<std::string> keys_of(const std::vector<Fields>& records) {
  std::vector<std::string> keys;
  for (const Fields& r : records) keys.push_back(r.at("id").get<std::string>());
  return keys;
}

}  // namespace

// The first author's family name, lower-cased and without punctuation, then the year: O'Brien and
// 2019 give obrien2019. Later authors add nothing. A year given as text or as 2019.0 goes in as it
// is written, and with neither name nor year, or a name of dots alone, the key is ref.
TEST(MadeKey, FromFirstAuthorAndYear) {
  struct Case {
    Json fields;
    std::string key;
  };
  const std::vector<Case> cases = {
      {{{"author", names({person("O'Brien", "Pat")})}, {"issued", year(2019)}}, "obrien2019"},
      {{{"author", names({person("M\xC3\xBCller")})}, {"issued", year(2001)}}, "m\xC3\xBCller2001"},
      {{{"author", names({{{"family", "Gogh"}, {"non-dropping-particle", "van"}}})}, {"issued", year(1889)}}, "vangogh1889"},
      {{{"author", names({literal("World Health Organization")})}, {"issued", year(2020)}}, "worldhealthorganization2020"},
      {{{"author", names({person("Smith"), person("Jones")})}, {"issued", year(2020)}}, "smith2020"},
      {{{"author", names({person("Smith"), person("Jones"), person("Brown")})}, {"issued", year(2020)}}, "smith2020"},
      {{{"author", names({literal("Barnes and Noble")})}}, "barnes"},
      {{{"author", names({person("Lee-Ng")})}}, "leeng"},
      {{{"author", names({person("\xC3\x89MILE")})}}, "\xC3\xA9mile"},
      {{{"issued", year(2019.0)}}, "2019.0"},
      {{{"issued", year("c. 2019")}}, "c. 2019"},
      {{{"year", 1999}}, "1999"},
      {{{"title", "No one wrote this"}}, "ref"},
      {{{"author", names({person("...")})}}, "ref"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrivela::made_key(c.fields.get<Fields>()), c.key) << c.fields.dump();
}

// One underscore replaces one character, not one byte: the two-byte U+00A0 and the three-byte
// U+3000 each give a single one, while the letter ü stays.
TEST(SafeKey, ReplacesWhatEndsAKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"smith2020", "smith2020"},
      {"Smith:2020/x", "Smith:2020/x"},
      {"a,b{c}d(e)f\"g", "a_b_c_d_e_f_g"},
      {"my key", "my_key"},
      {"a\tb\nc\rd", "a_b_c_d"},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", "a_b_c"},
      {"m\xC3\xBCller", "m\xC3\xBCller"},
  };
  for (const auto& [key, safe] : cases) EXPECT_EQ(scrivela::safe_key(key), safe) << key;
}

class BibtexRecords : public LibraryFolder {
 protected:
  std::vector<Fields> records(const std::vector<std::string>& ids) {
    auto got = scrivela::bibtex_records(library, ids);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::vector<Fields>{};
  }
};

TEST_F(BibtexRecords, KeysAreUniqueWithinOneExport) {
  std::vector<std::string> ids;
  // 29 works cover the bare key, 26 letters and 2 numbers: index 1 gets a, index 26 gets z, index
  // 27 starts at -1.
  for (int i = 0; i < 29; ++i) {
    ids.push_back("W" + std::to_string(100 + i));
    seed(ids.back(), {{"id", "smith2020"}});
  }
  const auto keys = keys_of(records(ids));
  ASSERT_EQ(keys.size(), 29u);
  EXPECT_EQ(keys[0], "smith2020");
  EXPECT_EQ(keys[1], "smith2020a");
  EXPECT_EQ(keys[26], "smith2020z");
  EXPECT_EQ(keys[27], "smith2020-1");
  EXPECT_EQ(keys[28], "smith2020-2");

  // A generated base competes with kept keys; the same work twice gets two keys.
  seed("G1", {{"title", "T"}});
  seed("G2", {{"id", "refa"}});
  seed("G3", {{"title", "U"}});
  // G1 takes ref and G2 keeps its own refa, so G3, whose base is ref too, moves on to refb, and
  // the second G1 to refc.
  EXPECT_EQ(keys_of(records({"G1", "G2", "G3", "G1"})), (std::vector<std::string>{"ref", "refa", "refb", "refc"}));
  // Case matters: Smith2020 and smith2020 are different keys.
  seed("C1", {{"id", "Smith2020"}});
  EXPECT_EQ(keys_of(records({"W100", "C1"})), (std::vector<std::string>{"smith2020", "Smith2020"}));
  // Earlier exports play no part.
  EXPECT_EQ(keys_of(records({"W101"})), (std::vector<std::string>{"smith2020"}));
  EXPECT_TRUE(records({}).empty());
}

TEST_F(BibtexRecords, OwnKeysAreKeptTrimmedOrReplaced) {
  seed("A", {{"id", "  Smith:2020-X!  "}, {"author", names({person("Other")})}});
  // A blank id counts as none, so the key is made from Doe and 2001.
  seed("B", {{"id", " \t "}, {"author", names({person("Doe")})}, {"issued", year(2001)}});
  seed("C", {{"id", 42}});
  // A number serves as a key, but true does not, so this one falls back to its author.
  seed("D", {{"id", true}, {"author", names({person("Roe")})}});
  // Comma, space and brace give three underscores in a row; runs are not merged.
  seed("E", {{"id", "doe 2001, {draft}"}});
  // Differs from B's doe2001 only in case, so it needs no suffix.
  seed("F", {{"id", "Doe2001"}, {"issued", year(" 20 20")}});
  // A made key is cleaned as well: the space in "1 2" becomes an underscore.
  seed("G", {{"author", names({person("Poe")})}, {"issued", year("1 2")}});
  EXPECT_EQ(keys_of(records({"A", "B", "C", "D", "E", "F", "G"})),
            (std::vector<std::string>{"Smith:2020-X!", "doe2001", "42", "roe", "doe_2001___draft_", "Doe2001",
                                      "poe1_2"}));
}

TEST_F(BibtexRecords, PrivateAndNullFieldsStayHome) {
  seed("A", {{"title", "T"},
             {"note", nullptr},
             {"keys", Json::array()},
             {"rating", 255},
             {"read-state", "read"},
             {"date-added", "2024-05-01T10:00:00Z"},
             {"library-id", "L"},
             {"date-modified", "x"},
             {"purged", false},
             {"redirect_to", nullptr},
             {"tags", "t"},
             {"accessed", "a"},
             {"bibtex-file", "f.pdf"},
             {"type", "book"}});
  // Trashed, then restored: the fold keeps "deleted" false.
  seed("A", {{"deleted", true}});
  seed("A", {{"deleted", false}});
  seed("B", {{"title", "U"}, {"redirect_to", "A"}});
  const auto got = records({"A", "B"});
  ASSERT_EQ(got.size(), 2u);
  // tags and accessed are still here: they are dropped, and reported, only when the text is
  // written. The null note and the library's own fields are gone without a report.
  EXPECT_EQ(Json(got[0]), (Json{{"id", "ref"},
                               {"title", "T"},
                               {"tags", "t"},
                               {"accessed", "a"},
                               {"bibtex-file", "f.pdf"},
                               {"type", "book"}}));
  // ref is taken by A, hence refa; the redirect does not merge the two.
  EXPECT_EQ(Json(got[1]), (Json{{"id", "refa"}, {"title", "U"}}));

  // Only the fields BibTeX truly cannot carry are reported.
  const auto out = vexo_cite::bibtex::to_bibtex(got);
  std::vector<std::string> lost;
  for (const auto& loss : out.losses) lost.push_back(loss.key + ": " + loss.field + " (" + std::string(loss.why) + ")");
  EXPECT_EQ(lost, (std::vector<std::string>{
                      "ref: accessed (BibTeX has no accessed date; a note would be a guess at somebody's style)",
                      "ref: tags (the person's own filing, which does not travel)",
                  }));
}

TEST_F(BibtexRecords, RefusesWorksThatAreNotThere) {
  seed("A", {{"title", "T"}});
  seed("T", {{"title", "Trashed"}, {"deleted", true}});
  seed("P", {{"title", "Purged"}, {"purged", true}});
  // One bad id refuses the whole export, and the first in order is the one named: T before
  // missing. Ids are matched exactly, so neither "a" nor " A" finds A.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"A", "missing"}, "No record missing"},
      {{"T", "missing"}, "No record T"},
      {{"P"}, "No record P"},
      {{"a"}, "No record a"},
      {{" A"}, "No record  A"},
  };
  for (const auto& [ids, error] : cases) {
    auto got = scrivela::bibtex_records(library, ids);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
}

TEST_F(BibtexRecords, UnreadableLibraryGivesItsError) {
  // A plain file where the log folder should be makes the library's state unreadable.
  std::filesystem::remove_all(library.log_folder());
  std::filesystem::create_directories(library.log_folder().parent_path());
  { std::ofstream(library.log_folder()) << "not a folder"; }
  // The wording is taken from the library itself, so the test holds only that the error is passed
  // on unchanged.
  auto expected = library.state();
  ASSERT_FALSE(expected);
  auto got = scrivela::bibtex_records(library, std::vector<std::string>{"A"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), expected.error().text);
}
