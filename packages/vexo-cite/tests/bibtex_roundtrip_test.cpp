/*
 * Writes records out with to_bibtex, reads them back with from_bibtex and demands equality, except
 * for the fields the writer listed as losses. The records come from a JSON fixture, from random
 * BibTeX text that is read first, from records built at random, and from a .bib file. The fixture
 * test also fixes the exact losses and checks that a second writing gives the same text. The other
 * tests share expect_round_trip, which accepts whatever losses are reported but no silent change.
 * The generators are seeded, and the order of their draws decides what a seed produces.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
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

// Turns the reader's result into the writer's input. The reader's problems are left behind, so a
// caller that cares about them has to check them first.
std::vector<Fields> fields_of(const bibtex::Imported& read) {
  std::vector<Fields> out;
  for (const bibtex::Record& record : read.records) out.push_back(record.fields());
  return out;
}

}  // namespace

// Written out and read back, every record comes back as it was, but for the
// fields the writer reported as lost.
TEST(BibtexRoundTrip, RecordsComeBackButForTheReportedLosses) {
  const auto records = fixture_records();
  const auto exported = bibtex::to_bibtex(records);
  const auto back = bibtex::from_bibtex(exported.text);
  // Only this test demands a reading without problems; expect_round_trip compares the records
  // alone.
  EXPECT_TRUE(back.problems.empty());
  // The loop below indexes both lists with the same i, so the sizes have to agree before it runs.
  ASSERT_EQ(back.records.size(), records.size()) << exported.text;

  std::set<std::pair<std::string, std::string>> lost;
  for (const auto& loss : exported.losses) lost.insert({loss.key, loss.field});
  // The exact set is fixed because the comparison below excuses whatever is in it. Without this
  // check, a writer that began to report more losses would still pass.
  EXPECT_EQ(lost, (std::set<std::pair<std::string, std::string>>{
                      {"smith2020", "accessed"}, {"smith2020", "number"}, {"smith2020", "tags"}}));

  for (std::size_t i = 0; i < records.size(); ++i) {
    Fields expected = records[i];
    const std::string key = expected.at("id").get<std::string>();
    // Losses are matched by key and field together: "number" is excused for smith2020 and still
    // has to come back in other records.
    std::erase_if(expected, [&](const auto& field) { return lost.contains({key, field.first}); });
    EXPECT_EQ(Json(back.records[i]), Json(expected)) << exported.text;
  }

  // Reading back and writing again gives the same text, less the lost fields.
  EXPECT_EQ(bibtex::to_bibtex(fields_of(back)).text, exported.text);
}

namespace {

// Random BibTeX entries in the shapes real files hold: TeX escapes, braces,
// dashes, names with particles and organisations, odd dates and field names.
class RandomBibtex {
 public:
  // The standard fixes the output of mt19937_64 but not that of the distributions, so a seed
  // repeats its entries with the same standard library and may give others with a different one.
  explicit RandomBibtex(std::uint64_t seed) : random_(seed) {}

  std::string entries(std::size_t count) {
    // Defines the macro that some fields below join to braced text with #, so that expansion and
    // joining are tried as well. It gives no record of its own.
    std::string text = "@string{jcp = {J. Comp. Phys.}}\n";
    for (std::size_t i = 0; i < count; ++i) text += entry(i);
    return text;
  }

 private:
  template <class T>
  const T& pick(const std::vector<T>& from) {
    // Both bounds are inclusive. The list must not be empty, since size() - 1 would wrap round.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
  }
  // The draw runs from 0 to 99, so 0 never holds and 100 always does.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }

  // Braced text with balanced groups; every backslash has its character.
  std::string value(int depth = 0) {
    // A piece may hold a balanced group or an escaped brace but no lone one, and no piece ends in
    // an unpaired backslash. Otherwise the closing brace put after a value could be escaped or
    // matched wrongly, and the entry would run into the next.
    static const std::vector<std::string> pieces = {
        "Smith", "and", "AND", "van", "der", "others", ",", ";", "-", "--", "---", "\\'e", "\\'{e}", "{\\\"o}",
        "\\'\\i", "\\\"{\\i}", "\\-", "\\&", "\\{", "\\}", "\\%", "$x^2$", "~", "\\emph", "\\ss", "\\o", "\\ss{}",
        "\u00E9", "\u00DF", "\u00A0", "\n", "\t", "  ", "1991", "1984/1986", "@", "#", "\"", "(", ")", "=", "\\\\",
        "\\textbackslash{}", "\\textasciitilde{}", "\\,", "x", "Jr.", "a_b", "\\_", "%", "'", "\u2013"};
    std::string out;
    const int length = std::uniform_int_distribution<int>(0, 8)(random_);
    for (int i = 0; i < length; ++i) {
      // Half the pieces follow without a space, which makes new tokens: "-" and "--" join into
      // three hyphens, and "\\ss" before "x" becomes the different command \ssx.
      if (chance(50)) out += ' ';
      // The depth bound ends the recursion: the outermost text has depth 0, and groups nest at
      // most three deep.
      if (depth < 3 && chance(12)) out += "{" + value(depth + 1) + "}";
      else out += pick(pieces);
    }
    return out;
  }

  std::string name() {
    static const std::vector<std::string> shapes = {
        "Ann Smith", "Smith, Ann", "{World Health Organization}", "{Barnes and Noble}, Inc.", "John von Neumann",
        "Smith, Jr., John", "others", "Lida {Lopes Cardozo}", "Thomas E. {Weir, Jr.}", "Fran{\\,c}ois Grize",
        "M{\\\"u}ller, J{\\\"o}rg", "Plato", "Smith,", "{van Gogh}, Vincent", "de la Fontaine, Jean", "A. {and} B."};
    // The other names are free text, which may be empty or hold an "and" of its own, so an entry
    // can have more or fewer than the two names written.
    return chance(60) ? pick(shapes) : value();
  }

  std::string entry(std::size_t index) {
    static const std::vector<std::string> types = {"article", "book", "booklet", "conference", "inbook",
                                                   "incollection", "inproceedings", "manual", "mastersthesis",
                                                   "misc", "phdthesis", "proceedings", "techreport",
                                                   "unpublished", "online"};
    // The last names hold commas, parentheses and #, characters that also have a meaning in BibTeX
    // syntax.
    static const std::vector<std::string> text_fields = {
        "abstract", "address", "booktitle", "chapter", "crossref", "doi", "edition", "eprint", "institution",
        "isbn", "issn", "journal", "journaltitle", "language", "location", "note", "number", "organization",
        "pages", "publisher", "school", "series", "title", "url", "volume", "type", "howpublished", "file",
        "x-note", "a,b", "q(1)", "#"};
    static const std::vector<std::string> dates = {"2020-05-17", "1984/1986", "2020-13", "May 2020", "-44", "",
                                                   "2020-05-17-01", "2020/2", "{2020}"};
    static const std::vector<std::string> years = {"2020", "1991--1992", "19xx", "{\\noopsort{1992b}}1993",
                                                   "ca. 2020", "-44", "{{2020}}", "", "12345"};
    static const std::vector<std::string> months = {"may", "5", "13", "mai", "{May}", "", "sept.", "jcp"};

    // The index makes the key unique within one text, and losses are looked up by that key.
    std::string out = "@" + pick(types) + "{key" + std::to_string(index);
    const auto field = [&](const std::string& name, const std::string& raw) {
      out += ",\n  " + name + " = " + raw;
    };
    const int count = std::uniform_int_distribution<int>(0, 10)(random_);
    // Names are drawn with repetition, so one entry may hold the same field twice.
    for (int i = 0; i < count; ++i) field(pick(text_fields), chance(5) ? "jcp # {" + value() + "}" : "{" + value() + "}");
    if (chance(40)) field(chance(50) ? "author" : "editor", "{" + name() + " and " + name() + "}");
    if (chance(20)) field("keywords", "{" + value() + ", " + value() + "}");
    if (chance(30)) field("date", "{" + pick(dates) + "}");
    if (chance(60)) field("year", "{" + pick(years) + "}");
    // A bare may is a macro, while the braced months are plain text, even jcp.
    if (chance(40)) field("month", chance(50) ? pick(months) == "" ? "{}" : "{" + pick(months) + "}" : "may");
    return out + "\n}\n\n";
  }

  std::mt19937_64 random_;
};

// Random records of the shapes the reader gives: text with single spaces
// between words made of TeX's special characters, names of every form,
// keywords, dates of one to three parts, kept date texts.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : random_(seed) {}

  std::vector<Fields> records(std::size_t count) {
    std::vector<Fields> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(record(i));
    return out;
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return between(0, 99) < percent; }

  std::string word() {
    // Single braces and backslashes are allowed here, unlike in RandomBibtex, because these are
    // decoded values and the writer has to make them fit for BibTeX.
    static const std::vector<std::string> pieces = {
        "a", "Z", "and", "AND", "others", "van", ",", ";", "-", "--", "{", "}", "\\", "\\'e", "%", "&", "#", "$",
        "_", "~", "^", "\"", "@", "=", "(", ")", "\u00E9", "\u2013", "\u00DF", "x\\-y", "\\textbackslash{}", "1991"};
    std::string out;
    for (int i = between(1, 3); i > 0; --i) out += pieces[static_cast<std::size_t>(between(0, pieces.size() - 1))];
    return out;
  }

  std::string text(int low = 1) {
    // The word count starts at low, so text(0) may be empty and text() never is.
    std::string out;
    for (int i = between(low, 5); i > 0; --i) out += (out.empty() ? "" : " ") + word();
    return out;
  }

  Json name() {
    // Two of the four draws reach the default, where either part may be empty. A family without a
    // given part always has text.
    switch (between(0, 3)) {
      case 0: return {{"literal", chance(10) ? "others" : text(0)}};
      case 1: return {{"family", text()}};
      default: return {{"family", text(0)}, {"given", text(0)}};
    }
  }

  Fields record(std::size_t index) {
    static const std::vector<std::string> types = {"article-journal", "book", "chapter", "paper-conference",
                                                   "report", "thesis", "manuscript", "pamphlet", "document"};
    static const std::vector<std::string> scalars = {"DOI", "URL", "ISBN", "ISSN", "abstract", "chapter-number",
                                                     "collection-title", "container-title", "crossref", "edition",
                                                     "issue", "language", "note", "page", "publisher",
                                                     "publisher-place", "title", "volume", "bibtex-howpublished"};
    // The reader keeps a journal, school or location of its own only beside
    // the CSL field that another field of the same kind took.
    static const std::vector<std::pair<std::string, std::string>> beside = {
        {"container-title", "bibtex-journal"}, {"publisher", "bibtex-school"}, {"publisher-place", "bibtex-location"}};
    // The bound 8 is the last index of the nine types, so it has to change with the list.
    Fields out = {{"id", "r" + std::to_string(index)}, {"type", types[static_cast<std::size_t>(between(0, 8))]}};
    for (const std::string& field : scalars)
      if (chance(30)) out[field] = text(0);
    for (const auto& [csl, kept] : beside)
      if (out.contains(csl) && chance(50)) out[kept] = text(0);
    for (const char* field : {"author", "editor"}) {
      if (!chance(50)) continue;
      Json names = Json::array();
      for (int i = between(1, 4); i > 0; --i) names.push_back(name());
      out[field] = names;
    }
    if (chance(30)) {
      Json words = Json::array();
      // Keywords are never empty, since the reader drops empty ones, but they may hold commas and
      // semicolons, at which it splits.
      for (int i = between(1, 4); i > 0; --i) words.push_back(text());
      out["keyword"] = words;
    }
    if (chance(70)) {
      Json parts = Json::array({between(-50, 2100)});
      if (chance(60)) parts.push_back(between(1, 12));
      // A day is added only after a month, so the parts run [2020], [2020,5] or [2020,5,17]. A
      // kept year text needs a lone year from 1000 up, because the reader looks for four digits.
      if (parts.size() == 2 && chance(50)) parts.push_back(between(1, 31));
      out["issued"] = {{"date-parts", Json::array({parts})}};
      // A kept year text holds the year that "issued" has.
      if (parts.size() == 1 && parts[0].get<int>() >= 1000 && chance(20)) out["bibtex-year"] = "ca. " + std::to_string(parts[0].get<int>());
    }
    return out;
  }

  std::mt19937_64 random_;
};

// Written out and read back, each record is what it was, but for the fields
// the writer reported as lost.
void expect_round_trip(const std::vector<Fields>& records) {
  const auto exported = bibtex::to_bibtex(records);
  const auto back = bibtex::from_bibtex(exported.text);
  // A failed ASSERT leaves only this function, which is why the random tests ask HasFailure after
  // the call.
  ASSERT_EQ(back.records.size(), records.size()) << exported.text;
  std::set<std::pair<std::string, std::string>> lost;
  for (const auto& loss : exported.losses) lost.insert({loss.key, loss.field});
  for (std::size_t i = 0; i < records.size(); ++i) {
    Fields expected = records[i];
    const std::string key = expected.at("id").get<std::string>();
    std::erase_if(expected, [&](const auto& field) { return lost.contains({key, field.first}); });
    Fields got = back.records[i].fields();
    // A field that comes back only partly is reported under its own name.
    std::erase_if(got, [&](const auto& field) { return lost.contains({key, field.first}); });
    // Equal records are done here; the rest is only for the message.
    if (got == expected) continue;
    // Name the fields that differ, with the entry as written.
    std::string differ;
    for (const auto& [name, value] : expected)
      if (!got.contains(name) || got.at(name) != value)
        differ += "\n  " + name + ": " + value.dump() + " came back as " + (got.contains(name) ? got.at(name).dump() : "nothing");
    for (const auto& [name, value] : got)
      if (!expected.contains(name)) differ += "\n  " + name + ": new, " + value.dump();
    // The comma and newline after the key keep r1 from finding the entry of r10.
    const std::size_t at = exported.text.find("{" + key + ",\n");
    // ADD_FAILURE does not return, so the other records are still compared.
    ADD_FAILURE() << key << differ << "\nwritten as:\n" << exported.text.substr(at, exported.text.find("\n}\n", at) - at);
  }
}

}  // namespace

TEST(BibtexRoundTrip, RandomEntriesComeBackButForTheReportedLosses) {
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    const std::string text = RandomBibtex(seed).entries(250);
    const auto read = bibtex::from_bibtex(text);
    // The trace is set only after this check, so the seed is named here by hand.
    ASSERT_EQ(read.records.size(), 250u) << "seed " << seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The baseline is what the reader made of the random text, not the text itself. What is tested
    // is that writing and a second reading keep it.
    expect_round_trip(fields_of(read));
    // Stops at the first failing seed, so the output stays with one set of entries.
    if (testing::Test::HasFailure()) return;
  }
}

TEST(BibtexRoundTrip, RandomRecordsComeBackButForTheReportedLosses) {
  for (const std::uint64_t seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // These records do not pass through the reader first, so the writer also meets values that
    // RandomBibtex might not lead to.
    expect_round_trip(RandomRecords(seed).records(250));
    if (testing::Test::HasFailure()) return;
  }
}

TEST(BibtexRoundTrip, RealWorldFileComesBackButForTheReportedLosses) {
  // Binary mode keeps the line ends as they are in the file on every platform.
  std::ifstream in(std::string(VEXO_CITE_FIXTURES) + "/bibtex/real-world.bib", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  expect_round_trip(fields_of(bibtex::from_bibtex(text)));
}
