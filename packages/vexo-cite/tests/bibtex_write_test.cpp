#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/bibtex_write.hpp"

using namespace vexo_cite;
using bibtex::Loss;

namespace {

bibtex::Exported one(const Json& record) { return bibtex::to_bibtex(std::vector<Fields>{record.get<Fields>()}); }
std::string text_of(const Json& record) { return one(record).text; }

constexpr std::string_view NO_FIELD = "BibTeX has no field for it";
constexpr std::string_view DUPLICATE = "the entry already has a field of that name, and BibTeX keeps one";
constexpr std::string_view UNNAMEABLE =
    "a BibTeX field name cannot be empty or hold white space, \"=\", \",\", braces or quotes";
constexpr std::string_view CHANGED = "BibTeX would read it back changed";

}  // namespace

TEST(BibtexWriteLayout, ArticleIsByteExact) {
  const Json record = {{"id", "smith2020"},
                       {"type", "article-journal"},
                       {"author", {{{"family", "Smith"}, {"given", "Ann"}}}},
                       {"container-title", "Nature"},
                       {"issued", {{"date-parts", {{2020, 5}}}}},
                       {"title", "A & B"}};
  const auto out = one(record);
  EXPECT_EQ(out.text,
            "@article{smith2020,\n"
            "  author  = {Smith, Ann},\n"
            "  journal = {Nature},\n"
            "  year    = {2020},\n"
            "  month   = {5},\n"
            "  title   = {A \\& B}\n"
            "}\n\n");
  EXPECT_TRUE(out.losses.empty());
}

TEST(BibtexWriteLayout, EmptyInputAndBareRecords) {
  const auto none = bibtex::to_bibtex({});
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.losses.empty());

  EXPECT_EQ(text_of({{"id", "k"}, {"type", "book"}}), "@book{k,\n}\n\n");
  // No id (or a non-string one): "untitled"; no type: misc.
  EXPECT_EQ(text_of({{"note", "x"}}), "@misc{untitled,\n  note = {x}\n}\n\n");
  EXPECT_EQ(text_of({{"id", 7}, {"type", 3}}), "@misc{untitled,\n}\n\n");
  // The key goes out verbatim.
  EXPECT_EQ(text_of({{"id", " a_b "}}), "@misc{ a_b ,\n}\n\n");

  // Entries follow each other, each closed by an empty line.
  const auto two = bibtex::to_bibtex(std::vector<Fields>{{{"id", "a"}}, {{"id", "b"}, {"title", "T"}}});
  EXPECT_EQ(two.text, "@misc{a,\n}\n\n@misc{b,\n  title = {T}\n}\n\n");
}

TEST(BibtexWriteLayout, EntryTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"article-journal", "article"}, {"article-magazine", "article"}, {"article-newspaper", "article"},
      {"article", "article"},         {"book", "book"},                {"chapter", "incollection"},
      {"paper-conference", "inproceedings"}, {"report", "techreport"}, {"thesis", "phdthesis"},
      {"manuscript", "unpublished"},  {"pamphlet", "booklet"},         {"document", "misc"},
      {"webpage", "misc"},            {"Book", "misc"},
  };
  for (const auto& [csl, type] : cases)
    EXPECT_EQ(text_of({{"id", "k"}, {"type", csl}}), "@" + type + "{k,\n}\n\n") << csl;
}

TEST(BibtexWriteLayout, ContainerTitleFollowsTheEntryType) {
  for (const char* type : {"article-journal", "article-magazine", "article-newspaper", "article"})
    EXPECT_EQ(text_of({{"id", "k"}, {"type", type}, {"container-title", "C"}}),
              "@article{k,\n  journal = {C}\n}\n\n");
  for (const char* type : {"book", "chapter", "document", "misc"})
    EXPECT_NE(text_of({{"id", "k"}, {"type", type}, {"container-title", "C"}}).find("  booktitle = {C}\n"),
              std::string::npos)
        << type;
  EXPECT_NE(text_of({{"id", "k"}, {"container-title", "C"}}).find("booktitle = {C}"), std::string::npos);
}

TEST(BibtexWriteLayout, EveryMappedField) {
  const Json record = {
      {"id", "k"},           {"type", "book"},          {"DOI", "10.1/x"},        {"ISBN", "978"},
      {"ISSN", "1234"},      {"URL", "http://e"},       {"abstract", "Ab"},       {"chapter-number", "3"},
      {"collection-title", "S"}, {"crossref", "c"},     {"edition", "2"},          {"editor", {{{"family", "E"}}}},
      {"issue", "4"},        {"keyword", {"x", "y"}},   {"language", "en"},       {"note", "N"},
      {"page", "1-2"},       {"publisher", "P"},        {"publisher-place", "L"}, {"volume", "9"},
  };
  EXPECT_EQ(text_of(record),
            "@book{k,\n"
            "  doi       = {10.1/x},\n"
            "  isbn      = {978},\n"
            "  issn      = {1234},\n"
            "  url       = {http://e},\n"
            "  abstract  = {Ab},\n"
            "  chapter   = {3},\n"
            "  series    = {S},\n"
            "  crossref  = {c},\n"
            "  edition   = {2},\n"
            "  editor    = {E},\n"
            "  number    = {4},\n"
            "  keywords  = {x, y},\n"
            "  language  = {en},\n"
            "  note      = {N},\n"
            "  pages     = {1-2},\n"
            "  publisher = {P},\n"
            "  address   = {L},\n"
            "  volume    = {9}\n"
            "}\n\n");
}

TEST(BibtexWriteLayout, PaddingCountsCharacters) {
  // The width is the longest name in bytes ("tïtle" is 6); padding counts characters.
  EXPECT_EQ(text_of({{"id", "k"}, {"bibtex-t\xC3\xAFtle", "x"}, {"bibtex-abc", "y"}}),
            "@misc{k,\n  abc    = {y},\n  t\xC3\xAFtle  = {x}\n}\n\n");
}

TEST(BibtexWriteValues, Escapes) {
  EXPECT_EQ(bibtex::encode("\\ { } % & # $ _ ~ ^ \xC3\xA9"),
            "\\textbackslash{} \\{ \\} \\% \\& \\# \\$ \\_ ~ ^ \xC3\xA9");
  EXPECT_EQ(bibtex::encode(""), "");
  // Escaped in "bibtex-" fields, names and keywords too.
  EXPECT_EQ(text_of({{"id", "k"}, {"bibtex-howpublished", "50%"}}), "@misc{k,\n  howpublished = {50\\%}\n}\n\n");
  EXPECT_NE(text_of({{"id", "k"}, {"keyword", {"a_b", "c&d"}}}).find("{a\\_b, c\\&d}"), std::string::npos);
}

TEST(BibtexWriteValues, ScalarsThatAreNotText) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {12, "12"},          {nullptr, "null"},     {true, "true"},
      {2.5, "2.5"},        {Json::array({1, "a"}), "[1,\"a\"]"},
      {{{"b", 1}, {"a", "x"}}, "\\{\"a\":\"x\",\"b\":1\\}"},
  };
  for (const auto& [value, written] : cases)
    EXPECT_EQ(text_of({{"id", "k"}, {"volume", value}}), "@misc{k,\n  volume = {" + written + "}\n}\n\n")
        << value.dump();
}

TEST(BibtexWriteValues, Names) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), ""},
      {{{{"family", "Smith"}, {"given", "Ann"}}, {{"family", "Doe"}}}, "Smith, Ann and Doe"},
      {{{{"literal", "World & Co"}}}, "{World \\& Co}"},
      {{{{"literal", "L"}, {"family", "F"}}}, "{L}"},
      {{{{"family", "F"}, {"given", ""}}}, "F,"},
      {{{{"given", "G"}}}, ", G"},
      {{{{"family", "Gogh"}, {"given", "V"}, {"non-dropping-particle", "van"}, {"suffix", "Jr."}}}, "Gogh, V"},
      {{{{"family", "A"}}, "x", {{"family", "B"}}}, "A and  and B"},
      {{{{"literal", 5}, {"family", "F"}}}, "F"},
  };
  for (const auto& [names, written] : cases) {
    EXPECT_EQ(bibtex::write_names(names), written) << names.dump();
    EXPECT_EQ(text_of({{"id", "k"}, {"author", names}}), "@misc{k,\n  author = {" + written + "}\n}\n\n");
  }
  // Not an array: dropped without a loss.
  const auto dropped = one({{"id", "k"}, {"author", "Smith"}, {"editor", {{"family", "E"}}}});
  EXPECT_EQ(dropped.text, "@misc{k,\n}\n\n");
  EXPECT_TRUE(dropped.losses.empty());
}

TEST(BibtexWriteValues, Keywords) {
  EXPECT_EQ(text_of({{"id", "k"}, {"keyword", "a, b"}}), "@misc{k,\n}\n\n");
  EXPECT_EQ(text_of({{"id", "k"}, {"keyword", {1, 2}}}), "@misc{k,\n}\n\n");
  EXPECT_EQ(text_of({{"id", "k"}, {"keyword", {1, "x", nullptr, ""}}}), "@misc{k,\n  keywords = {x, }\n}\n\n");
}

TEST(BibtexWriteValues, Dates) {
  // Written as JSON text: brace lists of a string and a number read as objects.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"date-parts":[[2020]]})", "  year = {2020}\n"},
      {R"({"date-parts":[["2020"]]})", ""},
      {R"({"date-parts":[[2020.0]]})", ""},
      {R"({"date-parts":[[-44,3,15]]})", "  year  = {-44},\n  month = {3}\n"},
      {R"({"date-parts":[["x",7]]})", "  month = {7}\n"},
      {R"({"date-parts":[[2020,5],[2021,6]]})", "  year  = {2020},\n  month = {5}\n"},
      {R"({"date-parts":[[]]})", ""},
      {R"({"date-parts":[]})", ""},
      {R"({"date-parts":[2020]})", ""},
      {R"({"raw":"2020","literal":"2020"})", ""},
      {R"("2020")", ""},
      {R"({"date-parts":[[9223372036854775807]]})", "  year = {9223372036854775807}\n"},
      {R"({"date-parts":[[9223372036854775808]]})", ""},
  };
  // What reads back otherwise is reported: the day of a year before 0, a
  // second date, parts that are not integers, a date with no parts.
  const std::set<std::string> changed = {
      R"({"date-parts":[["2020"]]})", R"({"date-parts":[[2020.0]]})",   R"({"date-parts":[[-44,3,15]]})",
      R"({"date-parts":[["x",7]]})",  R"({"date-parts":[[2020,5],[2021,6]]})", R"({"date-parts":[[]]})",
      R"({"date-parts":[]})",         R"({"date-parts":[2020]})",       R"({"raw":"2020","literal":"2020"})",
      R"("2020")",                    R"({"date-parts":[[9223372036854775808]]})",
  };
  for (const auto& [issued, lines] : cases) {
    const auto out = one({{"id", "k"}, {"issued", Json::parse(issued)}});
    EXPECT_EQ(out.text, "@misc{k,\n" + lines + "}\n\n") << issued;
    if (changed.contains(issued))
      EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", "issued", CHANGED}})) << issued;
    else
      EXPECT_TRUE(out.losses.empty()) << issued;
  }
}

TEST(BibtexWriteValues, DatesThatReadBackWhole) {
  const std::vector<std::pair<Json, std::string>> cases = {
      // A day goes out in a full date beside the year and month.
      {{{"issued", {{"date-parts", {{2020, 5, 17}}}}}}, "  year  = {2020},\n  month = {5},\n  date  = {2020-05-17}\n"},
      // Date texts kept as written go out in place of what "issued" gives.
      {{{"issued", {{"date-parts", {{1991}}}}}, {"bibtex-year", "1991--1992"}}, "  year = {1991--1992}\n"},
      {{{"issued", {{"date-parts", {{2020}}}}}, {"bibtex-month", "mai"}}, "  year  = {2020},\n  month = {mai}\n"},
      {{{"issued", {{"date-parts", {{1984}}}}}, {"bibtex-date", "1984/1986"}},
       "  year = {1984},\n  date = {1984/1986}\n"},
      {{{"bibtex-year", "19xx"}, {"bibtex-month", "{May}"}}, "  year  = {19xx},\n  month = {{May}}\n"},
      {{{"issued", {{"date-parts", {{1992}}}}}, {"bibtex-year", "{\\noopsort{1992b}}1993"}},
       "  year = {{\\noopsort{1992b}}1993}\n"},
  };
  for (auto [record, lines] : cases) {
    record["id"] = "k";
    const auto out = one(record);
    EXPECT_EQ(out.text, "@misc{k,\n" + lines + "}\n\n") << record.dump();
    EXPECT_TRUE(out.losses.empty()) << record.dump();
  }
  // A text whose braces do not balance cannot go out as written; the year
  // from "issued" takes its place.
  auto out = one({{"id", "k"}, {"issued", {{"date-parts", {{2020}}}}}, {"bibtex-year", "2020}"}});
  EXPECT_EQ(out.text, "@misc{k,\n  year = {2020}\n}\n\n");
  EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", "bibtex-year", CHANGED}}));
  // One of a name: the kept year, never two year fields.
  out = one({{"id", "k"}, {"issued", {{"date-parts", {{2020}}}}}, {"bibtex-year", "2020a"}});
  EXPECT_EQ(out.text, "@misc{k,\n  year = {2020a}\n}\n\n");
  EXPECT_TRUE(out.losses.empty());
}

TEST(BibtexWriteLosses, ReasonsInKeyOrder) {
  const Json record = {
      {"type", "book"},
      {"keys", Json::array()},
      {"tags", "t"},
      {"rating", 3},
      {"read-state", "read"},
      {"collections", "c"},
      {"accessed", "a"},
      {"date-added", "d"},
      {"date-modified", "m"},
      {"library-id", "l"},
      {"attachment-path", "/p"},
      {"number", "1"},
      {"", "e"},
      {"Title", "T"},
      {"title", "t"},
  };
  const auto out = one(record);
  const std::string_view filing = "the person's own filing, which does not travel";
  const std::string_view local = "local library data";
  const std::vector<Loss> want = {
      {"untitled", "", NO_FIELD},
      {"untitled", "Title", NO_FIELD},
      {"untitled", "accessed", "BibTeX has no accessed date; a note would be a guess at somebody's style"},
      {"untitled", "attachment-path", "a path on one machine"},
      {"untitled", "collections", filing},
      {"untitled", "date-added", local},
      {"untitled", "date-modified", local},
      {"untitled", "keys", "an identity key is this library's bookkeeping and means nothing elsewhere"},
      {"untitled", "library-id", local},
      {"untitled", "number", NO_FIELD},
      {"untitled", "rating", filing},
      {"untitled", "read-state", filing},
      {"untitled", "tags", filing},
  };
  EXPECT_EQ(out.losses, want);
  EXPECT_EQ(out.text, "@book{untitled,\n  title = {t}\n}\n\n");
  // A non-string "bibtex-" value is dropped without a loss.
  EXPECT_TRUE(one({{"id", "k"}, {"bibtex-x", 1}}).losses.empty());
}

TEST(BibtexWriteLosses, DuplicatesKeepTheFirstInKeyOrder) {
  // "bibtex-title" sorts before "title": the mapped title is the duplicate.
  auto out = one({{"id", "k"}, {"bibtex-title", "Raw"}, {"title", "Mapped"}});
  EXPECT_EQ(out.text, "@misc{k,\n  title = {Raw}\n}\n\n");
  EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", "title", DUPLICATE}}));

  // "DOI" sorts before "bibtex-doi". "bibtex-year" goes out in place of the
  // year of "issued", and as it reads back as another year both are reported.
  out = one({{"id", "k"},
             {"DOI", "10.1/a"},
             {"bibtex-doi", "10.1/b"},
             {"bibtex-year", "1999"},
             {"issued", {{"date-parts", {{2020, 5}}}}},
             {"zz", 1}});
  EXPECT_EQ(out.text, "@misc{k,\n  doi   = {10.1/a},\n  year  = {1999},\n  month = {5}\n}\n\n");
  // Walk losses first, then the duplicates in list order.
  EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", "bibtex-year", CHANGED},
                                           {"k", "issued", CHANGED},
                                           {"k", "zz", NO_FIELD},
                                           {"k", "doi", DUPLICATE}}));

  // Losses arise entry by entry.
  const auto two = bibtex::to_bibtex(std::vector<Fields>{{{"id", "a"}, {"x", 1}}, {{"id", "b"}, {"y", 1}}});
  EXPECT_EQ(two.losses, (std::vector<Loss>{{"a", "x", NO_FIELD}, {"b", "y", NO_FIELD}}));
}

TEST(BibtexWriteLosses, FieldNamesBibtexCannotReadBack) {
  // Written, such a name would end the entry's field list or part the name:
  // every later field would be lost on reading.
  for (const char* name : {"bibtex-", "bibtex-a b", "bibtex-a\tb", "bibtex-a\u00A0b", "bibtex-a=b", "bibtex-a,b",
                           "bibtex-a{b", "bibtex-a}", "bibtex-\"q\"", "bibtex-)x"}) {
    const auto out = one({{"id", "k"}, {name, "v"}, {"title", "T"}});
    EXPECT_EQ(out.text, "@misc{k,\n  title = {T}\n}\n\n") << name;
    EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", name, UNNAMEABLE}})) << name;
  }
  // Any other character is fine: the field reads back under its name.
  const auto out = one({{"id", "k"}, {"bibtex-a(b)#@%\u00E9", "v"}});
  EXPECT_TRUE(out.losses.empty());
  EXPECT_EQ(bibtex::from_bibtex(out.text).records.at(0).fields().at("bibtex-a(b)#@%\u00E9"), "v");
}

TEST(BibtexWriteValues, TextThatWouldReadBackChanged) {
  // Dashes keep apart, so that "a -- b" does not read back as an en dash.
  EXPECT_EQ(bibtex::encode("a -- b --- c - d"), "a -{}- b -{}-{}- c - d");
  EXPECT_EQ(text_of({{"id", "k"}, {"note", "a -- b"}}), "@misc{k,\n  note = {a -{}- b}\n}\n\n");
}

TEST(BibtexWriteValues, NamesThatReadBackWhole) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // An organisation's name with "and" in it, and a comma in a family name.
      {R"([{"family":"Barnes and Noble","given":"Inc."}])", "Barnes a{n}d Noble, Inc."},
      {R"([{"family":"Weir, Jr.","given":"Thomas E."}])", "Weir{,} Jr., Thomas E."},
      {R"([{"family":"Doe","given":"Ann AND Bob"}])", "Doe, Ann A{N}D Bob"},
      // Beside the " and " that joins two names, an "and" at either end would part them too.
      {R"([{"family":"B.","given":"A. and"},{"family":"and x","given":"and"},{"family":"And"}])",
       "B., A. a{n}d and a{n}d x, a{n}d and A{n}d"},
      // A family alone that starts with "and" and ends with a brace is no literal.
      {R"([{"family":"and }"},{"family":"and Z","given":"}"}])", "a{n}d{ }\\} and a{n}d Z, \\}"},
      // A family alone is one word; "others" alone would mean "et al.".
      {R"([{"family":"Lopes Cardozo"}])", "Lopes{ }Cardozo"},
      {R"([{"family":"Others"}])", "O{t}hers"},
      {R"([{"literal":"others"}])", "{others}"},
      {R"([{"literal":"Barnes and Noble"},{"family":"a{b}"}])", "{Barnes and Noble} and a\\{b\\}"},
      // An empty given name is written, so that it reads back.
      {R"([{"family":"Smith","given":""}])", "Smith,"},
      {R"([{"family":"van Gogh","given":"Vincent"}])", "van Gogh, Vincent"},
  };
  for (const auto& [json, written] : cases) {
    const Json names = Json::parse(json);
    EXPECT_EQ(bibtex::write_names(names), written) << json;
    EXPECT_EQ(Json(bibtex::parse_names(written)), names) << written;
    EXPECT_TRUE(one({{"id", "k"}, {"author", names}}).losses.empty()) << json;
  }
  // What the reader cannot give back is reported, and still written.
  for (const char* json : {"[]", R"([{"family":""}])", R"(["x"])",
                           R"([{"family":"Gogh","given":"V","non-dropping-particle":"van"}])"}) {
    const auto out = one({{"id", "k"}, {"editor", Json::parse(json)}});
    EXPECT_NE(out.text.find("  editor = {"), std::string::npos) << json;
    EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", "editor", CHANGED}})) << json;
  }
}

TEST(BibtexWriteValues, KeywordsThatReadBackWhole) {
  const auto out = one({{"id", "k"}, {"keyword", Json::parse(R"(["a, b", "c;d", "e"])")}});
  EXPECT_EQ(out.text, "@misc{k,\n  keywords = {a{,} b, c{;}d, e}\n}\n\n");
  EXPECT_TRUE(out.losses.empty());
  EXPECT_EQ(bibtex::from_bibtex(out.text).records.at(0).fields().at("keyword"), Json::parse(R"(["a, b", "c;d", "e"])"));
  // Elements that are not text, or empty, do not read back.
  EXPECT_EQ(one({{"id", "k"}, {"keyword", Json::parse(R"([1, "x", ""])")}}).losses, (std::vector<Loss>{{"k", "keyword", CHANGED}}));
}

TEST(BibtexWriteValues, SharedFieldsGoWhereTheyReadBack) {
  // The reader gives "container-title" to the first of booktitle, journal and
  // journaltitle; a kept journal must not take the article's title.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"article-journal","container-title":"B","bibtex-journal":"J"})",
       "@article{k,\n  journal   = {J},\n  booktitle = {B}\n}\n\n"},
      {R"({"type":"book","publisher":"I","bibtex-organization":"O","bibtex-school":"S"})",
       "@book{k,\n  organization = {O},\n  school       = {S},\n  institution  = {I}\n}\n\n"},
      {R"({"type":"book","publisher-place":"A","bibtex-location":"L"})",
       "@book{k,\n  location = {L},\n  address  = {A}\n}\n\n"},
  };
  for (const auto& [json, text] : cases) {
    Json record = Json::parse(json);
    record["id"] = "k";
    const auto out = one(record);
    EXPECT_EQ(out.text, text);
    EXPECT_TRUE(out.losses.empty());
    EXPECT_EQ(Json(bibtex::from_bibtex(out.text).records.at(0)), record);
  }
  // When the first of them is kept, nothing else reads back as the CSL field.
  const auto out = one({{"id", "k"}, {"publisher-place", "A"}, {"bibtex-address", "X"}});
  EXPECT_EQ(out.losses, (std::vector<Loss>{{"k", "publisher-place", CHANGED}}));
}
