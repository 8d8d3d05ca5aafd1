/*
 * Checks the text shown for a work: plain fields, year, authors, inline label and times. Tables of
 * small JSON inputs fix the exact output, including what odd types, missing fields and empty
 * values give. Other tests fix no output but demand agreement: a value read from its raw text must
 * give what the parsed Json gives, and a thing inside a fold must read as its merged work does. A
 * change to one of these paired readers therefore has to be made in the other too.
 */
#include <gtest/gtest.h>

#include "vexo_cite/read.hpp"

using namespace vexo_cite;

namespace {
// The text must be a JSON object; malformed text throws and fails the test that passed it.
Fields fields(const char* json) { return Json::parse(json).get<Fields>(); }
// Counter and device are fixed, so two of these stamps differ only in their milliseconds.
Hlc at(std::uint64_t millis) { return Hlc{millis, 0, "0123456789ab"}; }
}  // namespace

// A number reads as its JSON text, so 2019.0 keeps its ".0". Booleans, null, arrays and objects
// read as empty, just like a missing field, so a caller can't tell these apart from an empty
// string.
TEST(ReadText, StringsAndNumbersOnly) {
  const auto f = fields(R"({"s":"Title","n":12,"neg":-3,"big":18446744073709551615,"f":2019.0,"half":0.5,
                            "t":true,"z":null,"a":["x"],"o":{"x":1},"e":""})");
  struct Case {
    const char* name;
    const char* out;
  };
  // The "big" case is the largest unsigned 64-bit number, which would come out wrong if it passed
  // through a signed integer or a double.
  const Case cases[] = {{"s", "Title"}, {"n", "12"},   {"neg", "-3"}, {"big", "18446744073709551615"},
                        {"f", "2019.0"}, {"half", "0.5"}, {"t", ""},    {"z", ""},
                        {"a", ""},      {"o", ""},      {"e", ""},      {"missing", ""}};
  for (const auto& c : cases) EXPECT_EQ(read::text(f, c.name), c.out) << c.name;
}

// The first item of the first date part decides as soon as it exists, even when it is null and
// gives an empty year. The "year" field is used only when there is no such item: [[]] and ["2019"]
// both fall through to 1999. A plain string in "issued" is not taken as a year.
TEST(ReadYear, DatePartsBeforeYear) {
  struct Case {
    const char* fields;
    const char* year;
  };
  const Case cases[] = {
      {R"({"issued":{"date-parts":[[2019,5]]},"year":"1999"})", "2019"},
      {R"({"issued":{"date-parts":[["2019"]]},"year":"1999"})", "2019"},
      {R"({"issued":{"date-parts":[[null]]},"year":"1999"})", ""},  // the date's first item decides
      {R"({"issued":{"date-parts":[[2019.5]]}})", "2019.5"},
      {R"({"issued":{"date-parts":[]},"year":"1999"})", "1999"},
      {R"({"issued":{"date-parts":[[]]},"year":"1999"})", "1999"},
      {R"({"issued":{"date-parts":["2019"]},"year":1999})", "1999"},
      {R"({"issued":{"raw":"2019"},"year":"1999"})", "1999"},
      {R"({"issued":"2019"})", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read::year(fields(c.fields)), c.year) << c.fields;
}

// One name stands alone, two are joined by "and", three or more become the first with "et al.".
// Authors without a usable name are dropped before counting: of the four entries "Smith", a given
// name only, a numeric family and Jones, just Jones is left, so the result is "Jones". A particle
// is trimmed and put before the family name, but not before a literal.
TEST(ReadAuthors, NamesAndCounts) {
  struct Case {
    const char* fields;
    const char* authors;
  };
  const Case cases[] = {
      {R"({"author":[{"family":"Smith","given":"A"},{"literal":"Open Group"}]})", "Smith and Open Group"},
      {R"({"author":[{"family":"Smith"},{"family":"Jones"},{"family":"Brown"}]})", "Smith et al."},
      {R"({"author":[{"family":"Smith"}]})", "Smith"},
      {R"({"author":[{"non-dropping-particle":" van ","family":"Gogh"}]})", "van Gogh"},
      {R"({"author":[{"non-dropping-particle":"van","literal":"Vincent"}]})", "Vincent"},
      // The literal wins even when empty, and then the author is dropped.
      {R"({"author":[{"literal":"","family":"Smith"},{"family":"Jones"}]})", "Jones"},
      {R"({"author":[{"non-dropping-particle":"van"},{"family":"Jones"}]})", "Jones"},
      {R"({"author":[{"non-dropping-particle":"","family":"Gogh"}]})", "Gogh"},
      {R"({"author":[{"non-dropping-particle":7,"family":"Gogh"}]})", "Gogh"},
      {R"({"author":["Smith",{"given":"Ann"},{"family":5},{"family":"Jones"}]})", "Jones"},
      {R"({"author":[]})", ""},
      {R"({"author":{"family":"Smith"}})", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read::authors(fields(c.fields)), c.authors) << c.fields;

  // The nameless author in the middle leaves no empty string behind.
  EXPECT_EQ(read::family_names(Json::parse(R"([{"family":"A"},{},{"literal":"B"}])")),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(read::family_names(Json("A")).empty());
}

// Read from the value's text in place, the names are those of the built Json,
// whatever the array holds.
TEST(ReadAuthors, FromTheTextAsFromTheJson) {
  const char* texts[] = {
      R"([{"family":"Smith","given":"A"},{"literal":"Open Group"}])",
      R"([ { "family" : "Smith" } , {"family":"Jones"} ,{"family":"Brown"} ])",
      R"([{"non-dropping-particle":" van ","family":"Gogh"},{"non-dropping-particle":"van","literal":"V"}])",
      R"([{"literal":"","family":"Smith"},{"non-dropping-particle":"van"},{"non-dropping-particle":7,"family":"G"}])",
      R"(["Smith",{"given":"Ann"},{"family":5},{"family":"Jones"},null,[{"family":"Nested"}],3.5e2])",
      // Escapes in names and keys; a later duplicate key replaces the earlier.
      R"([{"family":"M\u00fcller \"Jr\"\\"},{"fam\u0069ly":"Escaped key"},{"family":"First","family":"Last"}])",
      R"([{"literal":"Gone","literal":7,"family":"Kept"},{"family":"Lee","extra":{"family":"No","x":[1,{"y":2}]}}])",
      R"([{"family":"\ud83d\ude00 Smile"},{}])",
      "[]",
      "[ ]",
  };
  // Only agreement is checked here; the names themselves are fixed by the table in the test above.
  for (const char* text : texts)
    EXPECT_EQ(read::family_names(Value(text)), read::family_names(Json::parse(text))) << text;
  // An object, a string and a value never written are not arrays, so they give no names rather
  // than an error.
  EXPECT_TRUE(read::family_names(Value(R"({"family":"Smith"})")).empty());
  EXPECT_TRUE(read::family_names(Value(R"("Smith")")).empty());
  EXPECT_TRUE(read::family_names(Value()).empty());
}

// Each first text serves as "author" and as "issued" alike, so both readers also meet values
// shaped for the other one.
TEST(ReadAuthorsAndYear, FromTheValuesAsFromTheFields) {
  // Each pair: the "author" or "issued" text, and the "year" text; empty
  // for a field never written.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"([{"family":"Smith"}])", ""},
      {R"([{"family":"Smith"},{"literal":"Org"}])", ""},
      {R"([{"family":"A"},{},{"family":"B"},{"family":"C"}])", ""},
      {R"([{"family":"Vries","non-dropping-particle":" de "}])", ""},
      {R"([])", ""},
      {R"("Smith")", ""},
      {R"({"date-parts":[[2019,5]]})", R"("1999")"},
      {R"({"date-parts":[["2019"]]})", ""},
      {R"({"date-parts":[[2019.0]]})", ""},
      {R"({"date-parts":[[-44]]})", ""},
      {R"({"date-parts":[[]]})", R"("1999")"},
      {R"({"date-parts":[]})", "1999"},
      {R"({"literal":"Spring 2019"})", R"("1999")"},
      {R"({"date-parts":[[1]],"date-parts":[[2]]})", ""},
      {R"({"date-parts":[[2019]],"date-parts":[[2020]]})", ""},
      {R"({"date-parts":[[0]]})", ""},
      {R"({"date-parts":[[2019],[2020,1]]})", ""},
      {R"({"date-parts":[[123456789012345678]]})", ""},
      {R"({"date-parts":[[1234567890123456789012]]})", ""},
      {R"({"date-parts":[[2019, 5]]})", ""},
      {R"({"date-parts":[[2019,"5"]]})", ""},
      {R"("2019")", R"("1999")"},
      {"", R"(true)"},
      {"", ""},
  };
  for (const auto& [first, year] : cases) {
    Fields fields;
    // An empty text must leave the field out, since parsing it would throw. On the other side the
    // same empty text goes into Value, which has to read as a field never written.
    if (*first) fields["author"] = Json::parse(first);
    if (*first) fields["issued"] = Json::parse(first);
    if (*year) fields["year"] = Json::parse(year);
    EXPECT_EQ(read::authors(Value(first)), read::authors(fields)) << first;
    EXPECT_EQ(read::year(Value(first), Value(year)), read::year(fields)) << first << " " << year;
  }
}

// A missing year is always spelled out, but a missing author is mentioned only when the year is
// missing too.
TEST(ReadInline, Table) {
  EXPECT_EQ(read::inline_label("Smith", "2019"), "(Smith, 2019)");
  EXPECT_EQ(read::inline_label("Smith", ""), "(Smith, no date)");
  EXPECT_EQ(read::inline_label("", "2019"), "(2019)");
  EXPECT_EQ(read::inline_label("", ""), "(no author, no date)");
}

// Milliseconds are cut off, not rounded: 86399999 is one millisecond short of a full day and still
// gives 23:59:59. The other cases cover a leap day in a century year and the last second of a
// four-digit year.
TEST(ReadTimes, TimeText) {
  EXPECT_EQ(read::time_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(read::time_text(86399999), "1970-01-01T23:59:59Z");
  EXPECT_EQ(read::time_text(951782400000), "2000-02-29T00:00:00Z");
  EXPECT_EQ(read::time_text(1714557600123), "2024-05-01T10:00:00Z");
  EXPECT_EQ(read::time_text(hlc::CAP_MILLIS), "9999-12-31T23:59:59Z");
}

TEST(ReadTimes, AddedPrefersTheStoredText) {
  // Only the title has a stamp here, so the result can come from nowhere but the stored text.
  MergedWork work{.id = "W", .fields = fields(R"({"date-added":"2020-01-01T00:00:00Z","title":"T"})"), .stamps = {}};
  work.stamps["title"] = at(86399999);
  EXPECT_EQ(read::added(work), "2020-01-01T00:00:00Z");

  // An empty date-added falls back to the earliest field stamp.
  work.fields["date-added"] = "";
  // The empty field's own stamp counts in the search: of 86399999 for the title and 0 for this
  // one, 0 is the earliest.
  work.stamps["date-added"] = at(0);
  EXPECT_EQ(read::added(work), "1970-01-01T00:00:00Z");
  work.fields["date-added"] = 5;  // a number reads as its text
  EXPECT_EQ(read::added(work), "5");

  // With no stamps there is nothing to fall back on, and the answer is empty, not the start of
  // 1970.
  MergedWork bare{.id = "W", .fields = {}, .stamps = {}};
  EXPECT_EQ(read::added(bare), "");
}

// The time is the stamp of the "read-state" field, given only while its value is exactly the
// string "read". An array holding "read" does not count, and a read work without that stamp has no
// time.
TEST(ReadTimes, ReadAtOnlyWhileRead) {
  MergedWork work{.id = "W", .fields = fields(R"({"read-state":"unread"})"), .stamps = {}};
  work.stamps["read-state"] = at(1714557600000);
  EXPECT_EQ(read::read_at(work), "");
  work.fields["read-state"] = "read";
  work.stamps["read-state"] = at(1714561200999);
  EXPECT_EQ(read::read_at(work), "2024-05-01T11:00:00Z");
  work.fields["read-state"] = Json::array({"read"});
  EXPECT_EQ(read::read_at(work), "");
  work.fields["read-state"] = "read";
  work.stamps.clear();
  EXPECT_EQ(read::read_at(work), "");
}

// The readers of a thing read in place give what they give on its merged work.
TEST(ReadTimes, ThingInPlaceReadsAsItsMergedWork) {
  // Each inner list is one log of time, field and value, all for work W. Between them they cover a
  // "date-added" that is missing, empty, a text and a number.
  const std::vector<std::vector<std::tuple<std::uint64_t, const char*, Json>>> logs = {
      {{5000, "title", "T"}, {86400000, "read-state", "read"}},
      {{5000, "title", "T"}, {7000, "date-added", ""}, {9000, "read-state", "unread"}},
      {{5000, "date-added", "2020-01-01T00:00:00Z"}, {6000, "read-state", Json::array({"read"})}},
      {{5000, "date-added", 5}, {6000, "read-state", "read"}},
  };
  for (const auto& log : logs) {
    std::vector<Entry> entries;
    for (const auto& [millis, field, value] : log) entries.push_back(Entry::make(at(millis), Kind::work, "W", field, value));
    const Fold fold = fold::fold(entries);
    // The same work is taken twice from one fold: in place as a Thing, and as the MergedWork built
    // from it.
    const Thing& thing = fold.works.at("W");
    const MergedWork merged = *fold.work("W");
    EXPECT_EQ(read::added(thing), read::added(merged));
    EXPECT_EQ(read::read_at(thing), read::read_at(merged));
    EXPECT_EQ(read::text(thing, "date-added"), read::text(merged.fields, "date-added"));
  }
}
