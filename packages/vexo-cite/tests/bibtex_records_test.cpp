/*
 * Checks, row by row, how BibTeX text becomes bibliographic records. The tables put raw input
 * beside the expected result, and the test bodies run each row through to_record, issued_from,
 * parse_names or decode and compare. The rows for to_record show the name, date and text rules at
 * work on whole fields, while the later tables try those rules alone. The last test instead starts
 * from a full entry and goes through from_bibtex. Tests share no state, so a rule is changed by
 * editing its rows. Inputs are escaped C++ literals: "\\\"o" stands for the three characters \"o.
 */
#include <gtest/gtest.h>

#include "vexo_cite/bibtex.hpp"

using namespace vexo_cite;

namespace {

// One row: the entry type and raw fields that go in, and the complete record that must come out.
// The key is not part of a row, because the test body passes "k" for all of them; that is why each
// expected record has "id":"k".
struct RecordCase {
  std::string name;
  std::string type;
  // Values stand as they do inside a field's outer delimiters, so TeX commands and inner braces
  // are still there: a year written {{{2020}}} in an entry would appear here as {{2020}}.
  bibtex::RawFields raw;
  std::string record;  // JSON object
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// RecordCase. Without it a failure would show the row as raw bytes instead of its name.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class ToRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(ToRecord, BuildsTheRecord) {
  const RecordCase& c = GetParam();
  // Whole records are compared, so a field too many fails just as a missing or wrong one does, and
  // a row has to list everything its input gives. Parsing the expected text first makes its line
  // breaks and indentation irrelevant.
  EXPECT_EQ(Json(bibtex::to_record(c.type, "k", c.raw)), Json::parse(c.record));
}

// With no raw fields, the record is just the key and the mapped type. Two BibTeX types may share a
// result, as inbook and incollection both give chapter, and a type without a mapping of its own,
// even an empty one, gives document. No name generator is passed, so GoogleTest numbers the tests
// by position and a row's name shows only where the parameter is printed.
INSTANTIATE_TEST_SUITE_P(
    Types, ToRecord,
    testing::Values(RecordCase{"article", "article", {}, R"({"id":"k","type":"article-journal"})"},
                    RecordCase{"booklet", "booklet", {}, R"({"id":"k","type":"pamphlet"})"},
                    RecordCase{"conference", "conference", {}, R"({"id":"k","type":"paper-conference"})"},
                    RecordCase{"inbook", "inbook", {}, R"({"id":"k","type":"chapter"})"},
                    RecordCase{"incollection", "incollection", {}, R"({"id":"k","type":"chapter"})"},
                    RecordCase{"manual", "manual", {}, R"({"id":"k","type":"report"})"},
                    RecordCase{"mastersthesis", "mastersthesis", {}, R"({"id":"k","type":"thesis"})"},
                    RecordCase{"proceedings", "proceedings", {}, R"({"id":"k","type":"book"})"},
                    RecordCase{"unpublished", "unpublished", {}, R"({"id":"k","type":"manuscript"})"},
                    RecordCase{"online", "online", {}, R"({"id":"k","type":"document"})"},
                    RecordCase{"empty", "", {}, R"({"id":"k","type":"document"})"}));

// Where several fields compete for one target, the winner is the first by name, not by place in
// the row: booktitle beats journal, institution beats publisher, address beats location. The
// losers are kept under a bibtex- prefix, as are fields with no target, so a raw "id" becomes
// bibtex-id and cannot replace the key. Mind the crossed names: number goes to issue, while eprint
// goes to number. An empty note stays as "", but author, editor and keywords that hold no item
// give no field. Keywords split at commas and semicolons, not at spaces.
INSTANTIATE_TEST_SUITE_P(
    Fields, ToRecord,
    testing::Values(
        RecordCase{"mapped_names",
                   "misc",
                   {{"doi", "10.1000/x"},
                    {"pages", "1--10"},
                    {"url", "https://e.org/a_b"},
                    {"number", "3"},
                    {"series", "LNCS"},
                    {"chapter", "2"},
                    {"eprint", "2101.00001"},
                    {"isbn", "978-3"},
                    {"issn", "1234-5678"},
                    {"edition", "2"},
                    {"language", "en"},
                    {"abstract", "An {A}bstract"}},
                   R"({"id":"k","type":"document","DOI":"10.1000/x","ISBN":"978-3","ISSN":"1234-5678",
                       "URL":"https://e.org/a_b","abstract":"An Abstract","chapter-number":"2","collection-title":"LNCS",
                       "edition":"2","issue":"3","language":"en","number":"2101.00001","page":"1–10"})"},
        RecordCase{"container_title_first_wins",
                   "article",
                   {{"journal", "J"}, {"booktitle", "B"}, {"journaltitle", "JT"}},
                   R"({"id":"k","type":"article-journal","container-title":"B","bibtex-journal":"J",
                       "bibtex-journaltitle":"JT"})"},
        RecordCase{"publisher_first_wins",
                   "book",
                   {{"publisher", "P"}, {"organization", "O"}, {"school", "S"}, {"institution", "I"}},
                   R"({"id":"k","type":"book","publisher":"I","bibtex-organization":"O","bibtex-publisher":"P",
                       "bibtex-school":"S"})"},
        RecordCase{"place_first_wins",
                   "book",
                   {{"location", "L"}, {"address", "A"}},
                   R"({"id":"k","type":"book","publisher-place":"A","bibtex-location":"L"})"},
        RecordCase{"other_fields",
                   "techreport",
                   {{"type", "Technical Report"}, {"howpublished", "\\url{x}"}, {"id", "i"}, {"file", "a.pdf"}},
                   R"({"id":"k","type":"report","bibtex-type":"Technical Report","bibtex-howpublished":"\\urlx",
                       "bibtex-id":"i","bibtex-file":"a.pdf"})"},
        RecordCase{"crossref", "misc", {{"crossref", "{Other}"}}, R"({"id":"k","type":"document","crossref":"Other"})"},
        RecordCase{"empty_values",
                   "misc",
                   {{"note", ""}, {"author", ""}, {"editor", "  "}, {"keywords", "{}, ;"}},
                   R"({"id":"k","type":"document","note":""})"},
        RecordCase{"keywords", "misc", {{"keywords", "a, b; c,,"}},
                   R"({"id":"k","type":"document","keyword":["a","b","c"]})"},
        RecordCase{"keywords_spaces_do_not_split", "misc", {{"keywords", " a b ;\\\"o"}},
                   R"({"id":"k","type":"document","keyword":["a b","ö"]})"},
        RecordCase{"names", "book", {{"author", "Doe, J."}, {"editor", "Roe, R. and others"}},
                   R"({"id":"k","type":"book","author":[{"family":"Doe","given":"J."}],
                       "editor":[{"family":"Roe","given":"R."},{"literal":"others"}]})"}));

// Text that issued cannot fully express is kept beside it, trimmed but not decoded: " mai " is
// kept as mai, {May} with its braces. The year search wants a run of exactly four digits, so
// 12345a gives none, and {\noopsort{1992b}}1993 gives 1992 because that run comes first. Without a
// year there is no issued at all, and the month is then kept as text too. A readable date takes
// the place of year, which leaves no trace: 2020-05-17 beside 1999 gives [2020,5,17] alone.
INSTANTIATE_TEST_SUITE_P(
    Dates, ToRecord,
    testing::Values(
        RecordCase{"year_month_macro_text", "misc", {{"year", "2020"}, {"month", "may"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5]]}})"},
        RecordCase{"month_capital", "misc", {{"year", " 2020 "}, {"month", "May"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5]]}})"},
        RecordCase{"month_number", "misc", {{"year", "2020"}, {"month", "5"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5]]}})"},
        RecordCase{"month_zero_padded", "misc", {{"year", "2020"}, {"month", "05"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5]]}})"},
        RecordCase{"month_sept", "misc", {{"year", "2020"}, {"month", "sept."}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,9]]}})"},
        RecordCase{"month_long", "misc", {{"year", "2020"}, {"month", "December"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,12]]}})"},
        // A month that gives no month is kept as written.
        RecordCase{"month_13", "misc", {{"year", "2020"}, {"month", "13"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-month":"13"})"},
        RecordCase{"month_empty", "misc", {{"year", "2020"}, {"month", ""}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-month":""})"},
        RecordCase{"month_mai", "misc", {{"year", "2020"}, {"month", " mai "}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-month":"mai"})"},
        RecordCase{"month_braced", "misc", {{"year", "2020"}, {"month", "{May}"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-month":"{May}"})"},
        RecordCase{"month_alone", "misc", {{"month", "5"}}, R"({"id":"k","type":"document","bibtex-month":"5"})"},
        // A year that is not a number: its first four digits, and the text as written.
        RecordCase{"year_letter", "misc", {{"year", "2020a"}, {"month", "5"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5]]},"bibtex-year":"2020a"})"},
        RecordCase{"year_braced", "misc", {{"year", "{{2020}}"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-year":"{{2020}}"})"},
        RecordCase{"year_circa", "misc", {{"year", "ca. 2020"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-year":"ca. 2020"})"},
        RecordCase{"year_range", "misc", {{"year", "1991--1992"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[1991]]},"bibtex-year":"1991--1992"})"},
        RecordCase{"year_sort_prefix", "misc", {{"year", "{\\noopsort{1992b}}1993"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[1992]]},
                       "bibtex-year":"{\\noopsort{1992b}}1993"})"},
        RecordCase{"year_no_four_digits", "misc", {{"year", "19xx"}, {"month", "may"}},
                   R"({"id":"k","type":"document","bibtex-year":"19xx","bibtex-month":"may"})"},
        RecordCase{"year_five_digits", "misc", {{"year", "12345a"}},
                   R"({"id":"k","type":"document","bibtex-year":"12345a"})"},
        RecordCase{"year_overflow", "misc", {{"year", "9223372036854775808"}},
                   R"({"id":"k","type":"document","bibtex-year":"9223372036854775808"})"},
        RecordCase{"year_negative", "misc", {{"year", "-44"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[-44]]}})"},
        RecordCase{"date_wins", "misc", {{"date", "2020-05-17"}, {"year", "1999"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5,17]]}})"},
        RecordCase{"date_unreadable_falls_back", "misc", {{"date", "May 2020"}, {"year", "2020"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020]]},"bibtex-date":"May 2020"})"},
        RecordCase{"date_unreadable_alone", "misc", {{"date", " May 2020 "}},
                   R"({"id":"k","type":"document","bibtex-date":"May 2020"})"},
        // A range keeps its first year, and the whole text beside it.
        RecordCase{"date_range", "misc", {{"date", "1984/1986"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[1984]]},"bibtex-date":"1984/1986"})"},
        RecordCase{"date_more_than_a_day", "misc", {{"date", "2020-05-17-01"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,5,17]]},
                       "bibtex-date":"2020-05-17-01"})"},
        RecordCase{"date_day_out_of_range", "misc", {{"date", "2020-02-32"}},
                   R"({"id":"k","type":"document","issued":{"date-parts":[[2020,2]]},"bibtex-date":"2020-02-32"})"}));

TEST(BibtexDates, IssuedFrom) {
  using Parts = std::vector<std::int64_t>;
  // Pieces are parted by hyphens or slashes, and reading stops at the first one that does not fit,
  // so later pieces never move up: 2020-xx-17 gives {2020}, not 17 as a month. A fourth piece is
  // ignored. Without a readable year the result is empty. That includes -44, although a year field
  // of -44 gives the year -44 in the rows above. The largest 64-bit integer, 9223372036854775807,
  // is still read; one more gives an empty list rather than a wrapped number.
  const std::vector<std::pair<std::string, Parts>> cases = {
      {"2020-05-17", {2020, 5, 17}},
      {"2020/05", {2020, 5}},
      {"2020-xx-17", {2020}},
      {"2020-05-17-01", {2020, 5, 17}},
      {" 2020 / 5 ", {2020, 5}},
      {"+2020", {2020}},
      // A piece is a month only from 1 to 12 and a day only from 1 to 31.
      {"1984/1986", {1984}},
      {"1984-1986", {1984}},
      {"2020-12-31", {2020, 12, 31}},
      {"2020-00-01", {2020}},
      {"2020-1-0", {2020, 1}},
      {"-44", {}},
      {"99999999999", {99999999999}},
      {"9223372036854775807", {9223372036854775807}},
      {"9223372036854775808", {}},
      {"", {}},
      {"May 2020", {}},
      {"--2020", {}},
      {"2020.5", {}},
  };
  // EXPECT_EQ does not stop the loop, so one run reports all failing rows, each with its raw text.
  for (const auto& [raw, parts] : cases) EXPECT_EQ(bibtex::issued_from(raw), parts) << raw;
}

TEST(BibtexNames, ParseNames) {
  // Names part at "and" in any case, with white space on both sides and outside braces; empty
  // names are dropped. So " and A" is one name A, while "and A" has the given name "and". With a
  // comma, the family is what stands before the first one. Without a comma, the family is the last
  // word plus the lower-case words directly before it, but the first word stays given: "Ludwig van
  // der Beethoven" gives "van der Beethoven", "van Beethoven" only "Beethoven". A name that is one
  // braced group becomes a literal, and braced words do not count as particles.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Doe, John and others", R"([{"family":"Doe","given":"John"},{"literal":"others"}])"},
      {"A AND B And C aNd D", R"([{"family":"A"},{"family":"B"},{"family":"C"},{"family":"D"}])"},
      {"Anderson, Ann and Sandy Brand", R"([{"family":"Anderson","given":"Ann"},{"family":"Brand","given":"Sandy"}])"},
      {"John von Neumann", R"([{"family":"von Neumann","given":"John"}])"},
      {"Ludwig van der Beethoven", R"([{"family":"van der Beethoven","given":"Ludwig"}])"},
      {"van Beethoven", R"([{"family":"Beethoven","given":"van"}])"},
      {"de la Fontaine Jean", R"([{"family":"Jean","given":"de la Fontaine"}])"},
      {"John Ronald Reuel Tolkien", R"([{"family":"Tolkien","given":"John Ronald Reuel"}])"},
      {"Jean \u00E9mile d'Arc", R"([{"family":"émile d'Arc","given":"Jean"}])"},
      {"{World Health Organization}", R"([{"literal":"World Health Organization"}])"},
      {"{Barnes and Noble}", R"([{"literal":"Barnes and Noble"}])"},
      {"{Barnes and Noble} and Doe, J.", R"([{"literal":"Barnes and Noble"},{"family":"Doe","given":"J."}])"},
      {"Smith, Jr., John", R"([{"family":"Smith","given":"Jr., John"}])"},
      {"Smith,", R"([{"family":"Smith","given":""}])"},
      // A braced group is one token: its spaces part no words, its commas no name.
      {"{Smith, Jones}, Ann", R"([{"family":"Smith, Jones","given":"Ann"}])"},
      {"Lida {Lopes Cardozo}", R"([{"family":"Lopes Cardozo","given":"Lida"}])"},
      {"Thomas E. {Weir, Jr.}", R"([{"family":"Weir, Jr.","given":"Thomas E."}])"},
      {"Fran{\\,c}ois Grize", R"([{"family":"Grize","given":"Fran\\,cois"}])"},
      {"{Barnes and Noble}, Inc.", R"([{"family":"Barnes and Noble","given":"Inc."}])"},
      {"{van Gogh}, Vincent", R"([{"family":"van Gogh","given":"Vincent"}])"},
      {"Jean {de la} Fontaine", R"([{"family":"Fontaine","given":"Jean de la"}])"},
      // An escaped brace opens no group.
      {"A \\{ and B", R"([{"family":"{","given":"A"},{"family":"B"}])"},
      {"a\\{b, c and D", R"([{"family":"a{b","given":"c"},{"family":"D"}])"},
      {"Plato", R"([{"family":"Plato"}])"},
      {"OTHERS", R"([{"literal":"others"}])"},
      {"M\\\"uller, J{\\\"o}rg", R"([{"family":"Müller","given":"Jörg"}])"},
      {"  Doe,\n  John \t and\n\nRoe, Ann  ", R"([{"family":"Doe","given":"John"},{"family":"Roe","given":"Ann"}])"},
      {"A and and B", R"([{"family":"A"},{"family":"B"}])"},
      {"and A", R"([{"family":"A","given":"and"}])"},
      {" and A", R"([{"family":"A"}])"},
      {"A and", R"([{"family":"and","given":"A"}])"},
      {"A\u00A0and\u3000B", R"([{"family":"A"},{"family":"B"}])"},
      {"", "[]"},
      {"  ", "[]"},
  };
  // The comparison keeps a missing given name apart from an empty one: "Plato" has no given at
  // all, whereas "Smith," has "given":"".
  for (const auto& [raw, names] : cases) EXPECT_EQ(Json(bibtex::parse_names(raw)), Json::parse(names)) << raw;
}

TEST(BibtexDecode, Table) {
  // Unknown commands and accents without a table entry keep their backslash, but braces vanish
  // around them: \emph{word} gives \emphword. A symbol command such as \ss takes one following
  // space with it, so two spaces leave one, while a letter accent skips them all. \textbackslash
  // is replaced only before {}. Hyphens are taken from the left, three before two, so four give an
  // em dash and a hyphen. Runs of white space, no-break spaces included, shrink to one space and
  // are trimmed at both ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\\\"o}", "ö"},
      {"\\\"{o}", "ö"},
      {"\\\"o", "ö"},
      {"\\'{e}", "é"},
      {"\\'e\\`a\\^i\\~n\\=u\\.z\\u{g}\\H{o}\\v{s}\\c{c}", "éàîñūżğőšç"},
      {"\\'y \\'Z \\\"y \\v R \\H U \\c S", "ý Ź ÿ Ř Ű Ş"},
      // An accent named by a letter is a control word: its name ends at the
      // first non-letter and the spaces after it are skipped; a longer name is
      // another command.
      {"Fran{\\c c}ois Old{\\v r}ich Potu{\\v  c}ek", "François Oldřich Potuček"},
      {"\\u\n{g} \\H\t{o} {\\v \\j}", "ğ ő \u01F0"},
      {"\\vR \\HU \\cS \\ug", "\\vR \\HU \\cS \\ug"},
      {"\\vspace \\vcenter \\vsplit \\csname \\cs{parshape}", "\\vspace \\vcenter \\vsplit \\csname \\csparshape"},
      {"\\c x \\v", "\\c x \\v"},
      {"\\\"Y", "\\\"Y"},
      // Only the letters of the accent table take an accent: not a dotless i.
      {"{\\'\\i}", "\u00ED"},
      {"\\'{\\i}", "\u00ED"},
      {"\\\"{\\i}", "\u00EF"},
      {"\\`\\i \\^\\i", "\u00EC\u00EE"},
      {"\\^{\\j}", "\u0135"},
      {"\\'\\i x", "\u00EDx"},
      {"\\'\\it", "\\'\\it"},
      {"\\~\\i", "\\~\u0131"},
      {"\\'{\\i x}", "\\'\u0131x"},
      // A hyphenation hint shows nothing.
      {"hy\\-phen\\-ation", "hyphenation"},
      {"a \\- b \\-", "a b"},
      {"\\--", "-"},
      {"\\Huge", "\\Huge"},
      {"\\=A", "\\=A"},
      {"\\' e", "\\' e"},
      {"\\\"{o", "\\\"o"},
      {"\\\"", "\\\""},
      {"\\ss{}", "ß"},
      {"\\ss x", "ßx"},
      {"\\ss  x", "ß x"},
      {"\\ssx", "\\ssx"},
      {"\\ss\u00E9", "\\ss\u00E9"},
      {"\\ss1", "ß1"},
      {"\\oe", "œ"},
      {"\\o{}", "ø"},
      {"\\o", "ø"},
      {"\\ox", "\\ox"},
      {"\\ae\\AE\\OE\\O{}\\aa{}\\AA{}\\l{}\\L{}\\i{}", "æÆŒØåÅłŁı"},
      {"\\& \\% \\$ \\# \\_ \\{ \\}", "& % $ # _ { }"},
      {"a {b} c", "a b c"},
      {"\\textbackslash{}n", "\\n"},
      {"\\textbackslash n", "\\textbackslash n"},
      {"\\textasciitilde{}", "~"},
      {"~", "~"},
      {"$x^2$", "$x^2$"},
      {"\\emph{word}", "\\emphword"},
      {"a -- b --- c ---- d - e", "a – b — c —- d - e"},
      {"line\nbreak\t and\u00A0\u00A0space  ", "line break and space"},
      {"  lead", "lead"},
      {"\\\\", "\\\\"},
      {"\\", "\\"},
      {"", ""},
      {"{}", ""},
      {"\u00E9t\u00E9 \U0001F600", "\u00E9t\u00E9 \U0001F600"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(bibtex::decode(in), out) << in;
}

}  // namespace

// Words between double spaces, as some files lay out long notes: one pass
// over the text, however many runs of words it holds.
TEST(BibtexDecode, ManyDoubleSpacesOnOneLine) {
  // No clock is read here: a decoder that starts over at each run would show as a test that takes
  // far too long, so the size matters. The loop makes 600000 characters of input.
  std::string raw, decoded;
  for (int i = 0; i < 200000; ++i) {
    raw += "a  ";
    // The first word has no space before it, so the expected text is "a a a" and so on, with no
    // space at the end.
    decoded += i == 0 ? "a" : " a";
  }
  const auto read = bibtex::from_bibtex("@misc{k, note = {" + raw + "-- b}}");
  // This has to be an ASSERT, because the next line indexes the first record.
  ASSERT_EQ(read.records.size(), 1u);
  // The last double space and the "--" must come out as one space and an en dash, which shows that
  // the end of the text is still decoded.
  EXPECT_EQ(read.records[0].fields().at("note"), decoded + " \u2013 b");
}
