/*
 * Checks how the fields of a work become the keys by which equal works are recognised. The first
 * four tables cover the normalisers for DOI, ISBN, arXiv id and free text; ComposedKeys covers the
 * two keys built from title, year and first author. KeysFor then checks which fields the keys are
 * read from and in what order, and Rekeyed how a fresh list is combined with keys stored earlier.
 * An input that gives no identifier yields an empty optional, or simply no key in a list.
 */
#include <gtest/gtest.h>

#include <optional>

#include "key_print.hpp"
#include "vexo_cite/identity.hpp"

using namespace vexo_cite;
using document::Key;

namespace {
using Maybe = std::optional<std::string>;
const Maybe NONE = std::nullopt;

// Takes JSON text rather than a built value, so a case can tell 2019 from 2019.0 and from "2019",
// as the year rules need.
Fields fields(const char* json) { return Json::parse(json).get<Fields>(); }
}  // namespace

TEST(NormaliseDoi, Table) {
  struct Case {
    std::string in;
    Maybe out;
  };
  // In the first case the spaces go, then the address, then the final dot, and the rest is
  // lower-cased. What remains must begin with "10." and have a slash, so "10.1234" is refused
  // while "10./x" passes. A capital sigma at the end of a word becomes the final form, since the
  // text is lower-cased as a whole.
  const Case cases[] = {
      {"  https://doi.org/10.1000/ABC.  ", "10.1000/abc"},
      {"http://doi.org/10.1/x", "10.1/x"},
      {"https://dx.doi.org/10.1/x", "10.1/x"},
      {"http://dx.doi.org/ 10.1/x", "10.1/x"},
      {"https://doi.org/doi:10.1/x", "10.1/x"},  // prefixes are removed one after another
      {"DOI: 10.1/x", "10.1/x"},
      {"doi:10.1/x", "10.1/x"},
      {"doi: DOI: 10.1/x", "10.1/x"},
      {"Doi:10.1/x", NONE},              // only "doi:" and "DOI:" are prefixes
      {"HTTPS://DOI.ORG/10.1/x", NONE},  // addresses are matched case-sensitively
      {"10.1234", NONE},
      {"10./x", "10./x"},
      {"10.1/x.;,", "10.1/x"},
      {"10.1/x .", "10.1/x "},  // not trimmed again after the punctuation goes
      {"\xC2\xA0\xE3\x80\x80" "10.1/\xC3\x84\xCE\xA3" "\n", "10.1/\xC3\xA4\xCF\x82"},  // Unicode space, full lower case
      {"", NONE},
      {"11.1/x", NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::normalise_doi(c.in), c.out) << c.in;
}

TEST(NormaliseIsbn, Table) {
  struct Case {
    std::string in;
    Maybe out;
  };
  // Ten characters become thirteen: 978 is put before the first nine digits and a new check digit
  // is worked out. For 978030640615 the weights 1 and 3 in turn sum to 93, and 7 brings that to
  // 100. The old tenth character is dropped, so 2, X and 0 lead to the same key.
  const Case cases[] = {
      {"0-306-40615-2", "9780306406157"},
      {"030640615X", "9780306406157"},  // the tenth character is not checked
      {"0306406150", "9780306406157"},
      {"978-0-306-40615-7", "9780306406157"},
      {"9780306406158", "9780306406158"},  // a wrong check digit is kept
      {"ISBN 0-306-40615-2", NONE},        // the letters stay and make it too long
      {"ISBN 978-0-306-40615-7", NONE},
      {"X306406152", NONE},  // the first nine must be digits
      {"97803064061A7", NONE},
      {"0 306 40615 2", "9780306406157"},
      {"0\xE2\x80\x93" "306\xE2\x80\x93" "40615\xE2\x80\x93" "2", "9780306406157"},  // en dashes are dropped
      {"123456789", NONE},
      {"", NONE},
      {"1-56619-909-3", "9781566199094"},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::normalise_isbn(c.in), c.out) << c.in;
}

TEST(NormaliseArxiv, Table) {
  struct Case {
    std::string in;
    Maybe out;
  };
  // A "v" followed by digits to the end is cut off as a version, in either case of the letter.
  // "v2" stays whole, as cutting would leave nothing. An id needs at least one digit, so "abc" is
  // refused and "3" accepted; a space or an underscore inside refuses it.
  const Case cases[] = {
      {"arXiv:2101.00001v3", "2101.00001"},
      {" ARXIV: 2101.00001 ", "2101.00001"},
      {"https://arxiv.org/abs/hep-th/9901001v1", "hep-th/9901001"},
      {"http://arxiv.org/abs/2101.00001", NONE},  // only the https address is known
      {"arxiv:https://arxiv.org/abs/2101.00001", "2101.00001"},
      {"solv-int/9901001", "solv-int/9901001"},  // its last "v" is not followed by digits only
      {"2101.00001v", "2101.00001v"},
      {"v2", "v2"},
      {"2101.00001V12", "2101.00001"},
      {"abc", NONE},
      {"2101 00001", NONE},
      {"2101_00001", NONE},
      {"3", "3"},
      {"\xE2\x84\xAA" "1", "k1"},  // the Kelvin sign lower-cases to an ASCII letter
      {"", NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::normalise_arxiv(c.in), c.out) << c.in;
}

TEST(NormaliseText, Table) {
  struct Case {
    std::string in;
    // A plain string, unlike the other normalisers: text with nothing left gives an empty one, and
    // the composed keys then treat the part as absent.
    std::string out;
  };
  // Letters are decomposed and their marks dropped, each character is lower-cased, and a run of
  // anything else becomes one space, with none at the ends. Decomposition is the canonical one, so
  // ligatures and full-width letters are not turned into plain ones. Several literals are split
  // because a hex escape would take in a following letter such as b or e.
  const Case cases[] = {
      {"\xC3\x89lan vital -- a Th\xC3\xA9orie!", "elan vital a theorie"},
      {"E\xCC\x81lan", "elan"},                           // already decomposed
      {"na\xC3\xAFve  caf\xC3\xA9", "naive cafe"},
      {"?!-- ...", ""},
      {"", ""},
      {"\xEF\xAC\x81sh", "\xEF\xAC\x81sh"},                // the fi ligature stays one character
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82"},  // full-width letters are kept, lower-cased
      {"a\xCC\x81\xE2\x83\x90" "b", "ab"},                // a dropped mark does not separate
      {"x\xCD\x85y", "xy"},                               // combining ypogegrammeni: in the dropped block
      {"a\tb\nc\xC2\xA0" "d\xE3\x80\x80" "e\xE2\x80\x8B" "f", "a b c d e f"},  // every kind of space, zero-width too
      {"  Lead and trail  ", "lead and trail"},
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},  // sharp s lower-cases to itself
      {"\xC4\xB0stanbul", "istanbul"},              // the dotted capital I decomposes, its dot is dropped
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83"},     // each character alone: no final sigma
      {"Part \xE2\x85\xA0 \xC2\xB2", "part \xE2\x85\xB0 \xC2\xB2"},  // numerals are alphanumeric
      {"\xE4\xB8\xAD\xE6\x96\x87 title", "\xE4\xB8\xAD\xE6\x96\x87 title"},
      {"bad\xFF" "byte", "bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::normalise_text(c.in), c.out) << c.in;
}

TEST(ComposedKeys, Table) {
  struct Case {
    const char* fields;
    Maybe title_year_author;
    Maybe title_author;
  };
  // The key without a year asks more of the title: "two words" gives none and "a b c" does, while
  // the key with a year accepts even "one". The year must be a JSON integer that fits a signed
  // 64-bit number, so 9223372036854775807 passes and the next number does not. A missing title or
  // author voids both keys, a missing year only the first.
  const Case cases[] = {
      {R"({"title":"A Study of Things","issued":{"date-parts":[[2019,5]]},"author":[{"family":"M\u00fcller"}]})",
       "a study of things|2019|muller", "a study of things|muller"},
      {R"({"title":"Two Words","issued":{"date-parts":[[2019]]},"author":[{"family":"Li"}]})",
       "two words|2019|li", NONE},
      {R"({"title":"Old Things Now","issued":{"date-parts":[[-44]]},"author":[{"literal":"Caesar"}]})",
       "old things now|-44|caesar", "old things now|caesar"},
      {R"({"title":"A b c","issued":{"date-parts":[["2019"]]},"author":[{"family":"X"}]})", NONE, "a b c|x"},
      {R"({"title":"A b c","issued":{"date-parts":[[2019.0]]},"author":[{"family":"X"}]})", NONE, "a b c|x"},
      {R"({"title":"A b c","issued":{"date-parts":[[9223372036854775807]]},"author":[{"family":"X"}]})",
       "a b c|9223372036854775807|x", "a b c|x"},
      {R"({"title":"A b c","issued":{"date-parts":[[9223372036854775808]]},"author":[{"family":"X"}]})", NONE,
       "a b c|x"},
      {R"({"title":"A b c","issued":{"date-parts":[]},"author":[{"family":"X"}]})", NONE, "a b c|x"},
      {R"({"title":"A b c","issued":{"date-parts":[[]]},"author":[{"family":"X"}]})", NONE, "a b c|x"},
      {R"({"title":"A b c","issued":[[2019]],"author":[{"family":"X"}]})", NONE, "a b c|x"},
      // An empty family is taken over the literal and gives no name.
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":[{"family":"","literal":"Lit"}]})", NONE, NONE},
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":[{"family":7,"literal":"Lit"}]})",
       "a b c|2019|lit", "a b c|lit"},
      // Only the first author counts.
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":[{"given":"No"},{"family":"Second"}]})", NONE,
       NONE},
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":["Plain"]})", NONE, NONE},
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":[]})", NONE, NONE},
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":{"family":"X"}})", NONE, NONE},
      {R"({"title":"A b c","issued":{"date-parts":[[2019]]},"author":[{"family":"--"}]})", NONE, NONE},
      {R"({"title":"?!","issued":{"date-parts":[[2019]]},"author":[{"family":"X"}]})", NONE, NONE},
      {R"({"title":["A b c"],"issued":{"date-parts":[[2019]]},"author":[{"family":"X"}]})", NONE, NONE},
      {R"({"title":"One","issued":{"date-parts":[[2019]]},"author":[{"family":"X"}]})", "one|2019|x", NONE},
  };
  for (const auto& c : cases) {
    const auto f = fields(c.fields);
    EXPECT_EQ(identity::title_year_author(f), c.title_year_author) << c.fields;
    EXPECT_EQ(identity::title_author(f), c.title_author) << c.fields;
  }
}

TEST(KeysFor, EveryKindInOrder) {
  const auto f = fields(R"({
    "DOI": "https://doi.org/10.1000/XYZ", "number": "arXiv:2101.00001v2", "arxiv": "9999.99999",
    "ISBN": ["0-306-40615-2", "978-1-56619-909-4"], "title": "A Study of Things",
    "issued": {"date-parts": [[2019]]}, "author": [{"family": "Smith"}, {"family": "Jones"}]})");
  // The value in "number" wins over "arxiv", only the first ISBN is used, and only the first
  // author enters the composed keys. The order matters, as the lists are compared item by item.
  // The 2 is the keying that fresh keys carry.
  const std::vector<Key> expected{
      {"doi", "10.1000/xyz", 2},
      {"arxiv", "2101.00001", 2},
      {"isbn", "9780306406157", 2},
      {"title-year-author", "a study of things|2019|smith", 2},
      {"title-author", "a study of things|smith", 2},
  };
  EXPECT_EQ(identity::keys_for(f), expected);
}

TEST(KeysFor, SourcesOfEachKind) {
  struct Case {
    const char* fields;
    std::vector<Key> keys;
  };
  // The choice of source depends on type, not on success: "number" as a string is used even when
  // it gives no key, while the number 12 is passed over for "arxiv". Likewise an ISBN array whose
  // first item is not a string gives nothing, though the second would.
  const Case cases[] = {
      {"{}", {}},
      {R"({"number":"3"})", {{"arxiv", "3", 2}}},
      // A "number" text that is no identifier still keeps "arxiv" from being read.
      {R"({"number":"no digits","arxiv":"2101.00001"})", {}},
      {R"({"number":12,"arxiv":"2101.00001"})", {{"arxiv", "2101.00001", 2}}},
      {R"({"ISBN":"978-0-306-40615-7"})", {{"isbn", "9780306406157", 2}}},
      {R"({"ISBN":[7,"978-0-306-40615-7"]})", {}},
      {R"({"ISBN":[]})", {}},
      {R"({"isbn":"978-0-306-40615-7","doi":"10.1/x"})", {}},  // field names are matched exactly
      {R"({"DOI":"Doi:10.1/x"})", {}},
      {R"({"DOI":["10.1/x"]})", {}},
      {R"({"title":"Two Words","issued":{"date-parts":[[2019]]},"author":[{"family":"Li"}]})",
       {{"title-year-author", "two words|2019|li", 2}}},
      {R"({"title":"Three Word Title","author":[{"family":"Li"}]})", {{"title-author", "three word title|li", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::keys_for(fields(c.fields)), c.keys) << c.fields;
}

TEST(Rekeyed, KeepsOldKeyingsAndKindsNoLongerMade) {
  // These fields give exactly two fresh keys, of kinds doi and title-year-author. The title has
  // two words, so no title-author key is made, and the case about kinds no longer made builds on
  // that.
  const auto f = fields(R"({"DOI":"10.1/new","title":"Two Words","issued":{"date-parts":[[2019]]},
                            "author":[{"family":"Li"}]})");
  struct Case {
    const char* name;
    std::vector<Key> stored;
    std::vector<Key> expected;
  };
  // A stored key is dropped only if it has the current keying and its kind is made afresh; the
  // others stay in front, in their stored order, duplicates included. So doi 10.1/old with keying
  // 2 gives way to 10.1/new, while the same key with keying 0 or 1 stays beside it.
  const Case cases[] = {
      {"nothing stored", {}, {{"doi", "10.1/new", 2}, {"title-year-author", "two words|2019|li", 2}}},
      {"current and equal",
       {{"doi", "10.1/new", 2}, {"title-year-author", "two words|2019|li", 2}},
       {{"doi", "10.1/new", 2}, {"title-year-author", "two words|2019|li", 2}}},
      {"current keys come back in the fresh order",
       {{"title-year-author", "two words|2019|li", 2}, {"doi", "10.1/new", 2}},
       {{"doi", "10.1/new", 2}, {"title-year-author", "two words|2019|li", 2}}},
      {"a current key of a changed value is replaced",
       {{"doi", "10.1/old", 2}},
       {{"doi", "10.1/new", 2}, {"title-year-author", "two words|2019|li", 2}}},
      {"a key read without keying stays beside the fresh one",
       {{"doi", "10.1/new", 0}},
       {{"doi", "10.1/new", 0}, {"doi", "10.1/new", 2}, {"title-year-author", "two words|2019|li", 2}}},
      {"a kind no longer made stays",
       {{"isbn", "9780306406157", 2}, {"title-author", "two words|li", 2}},
       {{"isbn", "9780306406157", 2},
        {"title-author", "two words|li", 2},
        {"doi", "10.1/new", 2},
        {"title-year-author", "two words|2019|li", 2}}},
      {"an old keying equal to nothing fresh",
       {{"doi", "10.1/new", 1}, {"doi", "10.1/new", 1}},
       {{"doi", "10.1/new", 1},
        {"doi", "10.1/new", 1},
        {"doi", "10.1/new", 2},
        {"title-year-author", "two words|2019|li", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::rekeyed(c.stored, f), c.expected) << c.name;

  // A fresh key already in the list (as a kept key) is not added twice.
  const std::vector<Key> stored{{"doi", "10.1/new", 2}, {"doi", "10.1/new", 2}};
  // Both stored copies have the current keying and a kind that is made again, so they are dropped
  // and the single fresh key takes their place.
  const std::vector<Key> twice = identity::rekeyed(stored, fields(R"({"DOI":"10.1/new"})"));
  EXPECT_EQ(twice, (std::vector<Key>{{"doi", "10.1/new", 2}}));
}
