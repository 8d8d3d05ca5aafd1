/*
 * Follows records from stored JSON to printed references: fields are read into items, a processor
 * renders them under a citation style, and each row comes out as plain text, HTML and an in-text
 * citation. Most formatting tests go through format_records, while others call the reader, the
 * entry writer or the processor layer directly to pin down one stage. Where the real styles cannot
 * show a case, test_style builds a small one and an overlay puts it over the built-in archive,
 * mostly under an offered id, because format_records refuses other ids.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "vexo_cite/csl.hpp"
#include "vexo_cite/style.hpp"

using namespace vexo_cite;

namespace {

// The first argument becomes the work id; an "id" inside the JSON is only one more stored field,
// and tests use the two together to see which one wins.
style::Record record(std::string id, std::string_view json) { return {std::move(id), Json::parse(json).get<Fields>()}; }

// Smith is usually passed before Adams but sorts after it, so the pair in this order tells a style
// that sorts its bibliography from one that keeps the order of citing.
const style::Record SMITH = record("W1", R"({"type": "book", "title": "Gardens", "publisher": "Pub",
  "author": [{"family": "Smith", "given": "Ann"}], "issued": {"date-parts": [[2001]]}})");
const style::Record ADAMS = record("W2", R"({"type": "book", "title": "Rivers", "publisher": "Pub",
  "author": [{"family": "Adams", "given": "Bo"}], "issued": {"date-parts": [[1999]]}})");

// A small independent style for what the real ones cannot show.
std::string test_style(std::string_view style_class, std::string_view citation_layout,
                       std::string_view bibliography = "", std::string_view info_extra = "") {
  // The class decides between notes and in-text citations. Extra info markup goes inside the info
  // element, which is where a link to a parent style has to stand.
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class=")" + std::string(style_class) +
                    R"(" version="1.0">
  <info><title>Test</title><id>test</id>)" + std::string(info_extra) +
                    R"(<updated>2020-01-01T00:00:00+00:00</updated></info>
)";
  // An empty layout leaves out the whole citation element instead of writing an empty one.
  // FailuresOfTheStyle relies on this to get a style that counts as having no citation of its own.
  if (!citation_layout.empty()) xml += "  <citation>" + std::string(citation_layout) + "</citation>\n";
  // The bibliography is inserted as given, so callers pass the complete element, unlike the
  // citation layout, which is wrapped here. Left empty, the style has no bibliography at all.
  xml += std::string(bibliography) + "</style>\n";
  return xml;
}

// Prints the title and nothing else, so a work without a title gives an entry with no content. It
// has no sort, so entries keep the order of citing.
const std::string TITLE_BIBLIOGRAPHY = "<bibliography><layout><text variable=\"title\"/></layout></bibliography>";

// Keeps the order of the rows, so comparing the result checks the bibliography order as well as
// which works are in it.
std::vector<std::string> ids_of(const std::vector<style::StyledReference>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

}  // namespace

// ---- The offered styles -------------------------------------------------

TEST(StyleTable, ThirtyRowsInOrderAllIndependentInTheArchive) {
  // This has to be an ASSERT: the fixed indexes below, up to 27, would read past the end of a
  // shorter table.
  ASSERT_EQ(style::OFFERED.size(), 30u);
  EXPECT_EQ(style::OFFERED.front().id, "apa");
  EXPECT_EQ(style::OFFERED.front().title, "APA 7th edition");
  EXPECT_EQ(style::OFFERED[3].id, "chicago-notes");
  EXPECT_EQ(style::OFFERED[27].title, "Taylor & Francis Chicago (author-date)");
  EXPECT_EQ(style::OFFERED.back().id, "turabian-author-date");
  // A set drops duplicates, so its size at the end proves that no id is offered twice.
  std::set<std::string_view> ids;
  for (const auto& row : style::OFFERED) {
    ids.insert(row.id);
    auto found = csl::find_style(csl::builtin(), row.id);
    ASSERT_TRUE(found) << row.id;
    EXPECT_FALSE(found->info.dependent) << row.id;
    // One comparison checks both directions: chicago-notes must be a note style, and every other
    // row must not be.
    EXPECT_EQ(found->info.note, row.id == "chicago-notes") << row.id;
  }
  EXPECT_EQ(ids.size(), 30u);
}

TEST(StyleTable, IdsMatchByteForByte) {
  // A change of case, a space at either end and the empty id are all refused, and the error
  // repeats the id exactly as it was asked for, without trimming it.
  for (std::string_view id : {"APA", " apa", "apa ", "Apa", "chicago-fullnote-bibliography", ""}) {
    auto result = style::format_records(std::vector{SMITH}, id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().text, "No citation style \"" + std::string(id) + "\"");
  }
}

TEST(StyleTable, RenamedStylesAreUnderTheirOfferedIds) {
  // Taken from files of other names; each must render under the offered id.
  for (std::string_view id : {"chicago-notes", "cse-name-year", "cse-citation-sequence-brackets-8th-edition",
                              "iso-690-author-date", "iso-690-numeric", "springer-basic",
                              "nlm-citation-sequence-superscript"}) {
    // The style must be found and must also render: a wrong mapping from the offered id to its
    // file would fail here or leave the title out of the entry.
    auto rows = style::format_records(std::vector{SMITH}, id);
    ASSERT_TRUE(rows) << id << ": " << rows.error().text;
    ASSERT_EQ(rows->size(), 1u) << id;
    EXPECT_NE(rows->front().text.find("Gardens"), std::string::npos) << id << ": " << rows->front().text;
  }
}

// ---- Escaping and the entry writer ---------------------------------------

TEST(StyleEscape, FourCharactersBecomeEntities) {
  // The apostrophe and non-ASCII letters pass through unchanged. Text that already holds an entity
  // is escaped again, so the function must run exactly once on a value: a second pass would show
  // the reader the entity's letters instead of the character.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"plain 'quoted' text", "plain 'quoted' text"},
      {"a & b", "a &amp; b"},
      {"<i>x</i>", "&lt;i&gt;x&lt;/i&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"&amp;", "&amp;amp;"},
      {"Müller – ü", "Müller – ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(style::escape(c.in), c.out) << c.in;
}

TEST(StyleEscape, ValuesEscapeEveryTextButKeepNamesAndScalars) {
  // Escaping goes down through arrays and nested objects but touches string values alone. The keys
  // holding an ampersand and a quote stay as they are, since later lookups by field name depend on
  // them, and numbers, booleans and nulls keep their types.
  Json value = Json::parse(R"({"a&b": ["x<y", {"k\"": "\"q\""}, 3, 2.5, true, null], "n": null})");
  Json expected = Json::parse(R"({"a&b": ["x&lt;y", {"k\"": "&quot;q&quot;"}, 3, 2.5, true, null], "n": null})");
  EXPECT_EQ(style::escaped_value(value), expected);
  // A bare string, with no object around it, is escaped too.
  EXPECT_EQ(style::escaped_value(Json("&")), Json("&amp;"));
}

TEST(StyleEntryWriter, FirstFieldSpansAndPlainForm) {
  // The three values are the item id, the first field and the content. With a first field the
  // plain form joins the two by a single space, while the HTML form puts each in its own span and
  // no space between them.
  csl::Entry numbered{"W1", "[1]", "A. Smith, Gardens."};
  EXPECT_EQ(style::render_bibliography_item(numbered, csl::Format::Text), "[1] A. Smith, Gardens.");
  EXPECT_EQ(style::render_bibliography_item(numbered, csl::Format::Html),
            "<span class=\"csl-left-margin\">[1]</span><span class=\"csl-right-inline\">A. Smith, Gardens.</span>");
  // Without a first field there are no spans, and both formats return the content as it came. The
  // writer neither strips nor escapes markup, so content for plain text has to arrive without it.
  csl::Entry plain{"W1", std::nullopt, "Smith, A. <i>Gardens</i>."};
  EXPECT_EQ(style::render_bibliography_item(plain, csl::Format::Html), "Smith, A. <i>Gardens</i>.");
  EXPECT_EQ(style::render_bibliography_item(plain, csl::Format::Text), "Smith, A. <i>Gardens</i>.");
}

TEST(StyleEntryWriter, TrimsAndCleansUp) {
  // Trimming covers Unicode spaces: the no-break space and the tab go from the end of the first
  // case, and an em space alone leaves nothing. Commas go before a closing bracket or a full stop,
  // and a run of spaces becomes one. In the fifth case the comma goes but the space before it
  // stays.
  struct Case {
    std::string content, text;
  } cases[] = {
      {"  Smith (2001,)\u00a0\t", "Smith (2001)"},
      {"Smith (2001,,,)", "Smith (2001)"},
      {"Gardens,. Pub,,.", "Gardens. Pub."},
      {"a  b     c", "a b c"},
      {"a ,) b", "a ) b"},
      {"\u2003", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style::render_bibliography_item({"W", std::nullopt, c.content}, csl::Format::Text), c.text)
        << c.content;
  }
  // One pass, whatever the number of commas: each run goes at once.
  EXPECT_EQ(style::render_bibliography_item({"W", std::nullopt, "(" + std::string(20000, ',') + ")" +
                                                                    std::string(20000, ',') + "." +
                                                                    std::string(20000, ' ') + "end"},
                                            csl::Format::Text),
            "(). end");
  // The same text as removing each pattern until none is left, in order.
  auto by_repeated_replacement = [](std::string text) {
    // A slow but plain model of the clean-up. Each replacement makes the text one character
    // shorter, so the loops end: three commas and a bracket become two commas and a bracket, then
    // one, then the bracket alone.
    for (auto [pattern, with] : {std::pair{",)", ")"}, {",.", "."}, {"  ", " "}}) {
      for (std::size_t at; (at = text.find(pattern)) != std::string::npos;) text.replace(at, 2, with);
    }
    return text;
  };
  // The fixed seed gives the same 2000 texts on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    // The model does not trim. The letters at both ends keep outer spaces from occurring, so the
    // two results differ only if the clean-up itself differs.
    std::string content = "x";
    // Adds 0 to 11 characters from a set of seven in which the comma stands twice, so that runs of
    // commas before a bracket, a full stop or a space come up often.
    for (std::size_t n = random() % 12; n > 0; --n) content += ",,). ab"[random() % 7];
    content += "y";
    EXPECT_EQ(style::render_bibliography_item({"W", std::nullopt, content}, csl::Format::Text),
              by_repeated_replacement(content))
        << content;
  }
  // The clean-up runs over the markup too.
  EXPECT_EQ(style::render_bibliography_item({"W", "1", "<i>x</i>,."}, csl::Format::Html),
            "<span class=\"csl-left-margin\">1</span><span class=\"csl-right-inline\"><i>x</i>.</span>");
  // Spaces at the end of the content are trimmed even when a first field stands before it.
  EXPECT_EQ(style::render_bibliography_item({"W", "1", "x  "}, csl::Format::Text), "1 x");
}

// ---- Reading records as items ---------------------------------------------

TEST(StyleItems, WorkIdReplacesStoredIdAndIsNeverEscaped) {
  // The work id holds angle brackets so that escaping it would show. It has to stay the same in
  // both lists, because rows are matched to works by it.
  std::vector records{record("W<1>", R"({"id": "smith2001", "title": "A & B"})")};
  auto raw = style::csl_items(records, false);
  auto escaped = style::csl_items(records, true);
  ASSERT_TRUE(raw && escaped);
  EXPECT_EQ(raw->front().id, "W<1>");
  EXPECT_EQ(escaped->front().id, "W<1>");
  EXPECT_EQ(raw->front().data["title"], "A & B");
  EXPECT_EQ(escaped->front().data["title"], "A &amp; B");
  // The stored id is dropped from the data, which leaves the work id beside it as the only one.
  EXPECT_FALSE(raw->front().data.contains("id"));
}

TEST(StyleItems, ReaderPutsValuesInShape) {
  // Numbers in text fields become text, and nulls and fields the reader does not know are dropped,
  // down to the nickname inside a name. The keyword list is joined with a comma and a space. Date
  // parts become whole numbers from text with spaces or a plus sign and from 7.0. The noncharacter
  // in the publisher turns into the replacement character.
  auto item = csl::read_item(Json::parse(R"({
    "id": "W1", "title": 123, "volume": 4, "issued": null, "note": null,
    "keyword": ["a", "b c"], "keys": [{"kind": "doi"}], "rating": 5, "date-added": "2024-01-01T00:00:00Z",
    "bibtex-howpublished": "x", "author": [{"family": "Doe", "given": "J", "nickname": "JD"}],
    "accessed": {"date-parts": [["2020", " 03 ", 7.0], ["+2021", "-1"]]},
    "publisher": "A\uFDD0B"})")
                               .get<Fields>());
  ASSERT_TRUE(item) << item.error();
  Json expected = Json::parse(R"({
    "title": "123", "volume": "4", "keyword": "a, b c",
    "author": [{"family": "Doe", "given": "J"}],
    "accessed": {"date-parts": [[2020, 3, 7], [2021, -1]]},
    "publisher": "A\uFFFDB"})");
  EXPECT_EQ(item->data, expected);
}

TEST(StyleItems, ReaderRefusesWhatCiteprocWouldThrowOn) {
  // Each reason names the field, and for names also the position, counted from 1: the second
  // editor is "name 2". One message covers every wrong shape of date parts, whether a word, a
  // missing inner list or a fraction. 2001.5 is refused, although a float with a whole value such
  // as 7.0 is accepted in the test above.
  struct Case {
    std::string_view fields, reason;
  } cases[] = {
      {R"({"author": "Smith"})", "\"author\" is not a list of names"},
      {R"({"author": ["Smith"]})", "name 1 of \"author\" is not an object"},
      {R"({"editor": [{"family": "A"}, {"suffix": "Jr."}]})", "name 2 of \"editor\" has no family, given or literal name"},
      {R"({"author": [{"family": ["A"]}]})", "name 1 of \"author\" has a \"family\" that is not a text"},
      {R"({"issued": "2001"})", "\"issued\" is not a date"},
      {R"({"issued": {}})", "\"issued\" has no \"date-parts\", \"raw\" or \"literal\""},
      {R"({"issued": {"date-parts": [["spring"]]}})",
       "\"issued\" has date parts that are not one or two lists of one to three numbers"},
      {R"({"issued": {"date-parts": [2001]}})",
       "\"issued\" has date parts that are not one or two lists of one to three numbers"},
      {R"({"issued": {"date-parts": [[2001.5]]}})",
       "\"issued\" has date parts that are not one or two lists of one to three numbers"},
      {R"({"issued": {"raw": 2001}})", "\"issued\" has a \"raw\" that is not a text"},
      {R"({"title": true})", "\"title\" is not a text"},
      {R"({"title": {"main": "x"}})", "\"title\" is not a text"},
      {R"({"page": [1, 2]})", "\"page\" is not a text"},
      {R"({"type": 3})", "\"type\" is not a text"},
  };
  for (const auto& c : cases) {
    Fields fields = Json::parse(c.fields).get<Fields>();
    // Every case gets the same id, so the field under test is the only thing that differs.
    fields["id"] = "W1";
    auto item = csl::read_item(fields);
    ASSERT_FALSE(item) << c.fields;
    EXPECT_EQ(item.error(), c.reason) << c.fields;
  }
}

TEST(StyleItems, FirstBadRecordInInputOrderFailsTheCall) {
  // The first record is good and the two after it are bad in different ways. The call gives no
  // rows for the good one, and the error names B1, so the result does not depend on which bad
  // record is noticed first.
  std::vector records{SMITH, record("B1", R"({"title": "x", "author": {"family": "A"}})"),
                      record("B2", R"({"issued": "yesterday"})")};
  auto rows = style::format_records(records, "apa");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text, "Cannot format B1: \"author\" is not a list of names");
  // The style is checked before any record is looked at.
  EXPECT_EQ(style::format_records(records, "APA").error().text, "No citation style \"APA\"");
}

TEST(StyleItems, ValuesNestedBeyondAnyRecordAreRefused) {
  // Nested arrays, as a synced log line or a carried work could bring them;
  // copying or escaping one recursively would overflow the stack.
  auto nested = [](std::size_t depth) {
    // Depth counts the arrays: 3 gives three opening brackets followed by three closing ones.
    return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  // The limit itself is still accepted: 512 passes and 513 is refused. The largest depth stands
  // for input that would exhaust the stack if anything walked it recursively before the check.
  struct Case {
    std::size_t depth;
    bool refused;
  } cases[] = {{512, false}, {513, true}, {100000, true}};
  for (const auto& c : cases) {
    Fields fields;
    fields.emplace("type", "book");
    fields.emplace("title", "Deep");
    // The reader drops this field, as ReaderPutsValuesInShape shows, yet its depth still counts:
    // the check covers the whole record and not just the fields that get printed.
    fields.emplace("keys", nested(c.depth));
    // Moved in: a copy would recurse as deep as the value.
    std::vector<style::Record> records{SMITH};
    // Putting both records in the braces above would copy them, since the elements of an
    // initializer list cannot be moved from.
    records.push_back({"D1", std::move(fields)});
    // The check has to come before escaping as well as before plain reading, so both ways are
    // tried on the same records.
    for (bool escape : {false, true}) {
      auto items = style::csl_items(records, escape);
      EXPECT_EQ(!items, c.refused) << c.depth;
      if (!items) {
        EXPECT_EQ(items.error().text, "Cannot format D1: \"keys\" is nested deeper than 512 levels") << c.depth;
      }
    }
    // At depth 512 the whole call must still succeed, not just the reading of the items.
    auto rows = style::format_records(records, "apa");
    EXPECT_EQ(!rows, c.refused) << c.depth;
  }
}

// ---- Formatting ---------------------------------------------------------

TEST(StyleFormat, EscapesInHtmlButNotInText) {
  // The title holds an ampersand and something that looks like a tag. In the HTML the only real
  // tags are the italics the style adds; those from the data must come out as entities, while the
  // plain text shows the title as stored.
  std::vector records{record("W1", R"({"type": "book", "title": "Q & A <draft>", "author": [{"family": "Smith",
    "given": "Ann"}], "issued": {"date-parts": [[2001]]}, "publisher": "Pub"})")};
  auto rows = style::format_records(records, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().text, "Smith, A. (2001). Q & A <draft>. Pub.");
  EXPECT_EQ(rows->front().html, "Smith, A. (2001). <i>Q &amp; A &lt;draft&gt;</i>. Pub.");
  EXPECT_EQ(rows->front().in_text, "(Smith, 2001)");
}

TEST(StyleFormat, AnEscapedEndingKeepsTheFullStopAfterIt) {
  // citeproc-js takes the ";" of "&lt;" for punctuation and would drop the ".".
  std::vector records{record("W1", R"({"type": "book", "title": "Less than <", "author": [{"family": "Smith",
    "given": "Ann"}], "issued": {"date-parts": [[2001]]}})")};
  // With no publisher the title is the last part of the entry, so its final character stands
  // directly before the full stop the style adds.
  auto rows = style::format_records(records, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->front().text, "Smith, A. (2001). Less than <.");
  EXPECT_EQ(rows->front().html, "Smith, A. (2001). <i>Less than &lt;</i>.");
}

TEST(StyleFormat, RowsCarryTheWorkIdNotTheStoredId) {
  std::vector records{record("01HZWORK", R"({"id": "smith2001", "type": "book", "title": "Gardens"})")};
  // A style that prints no id shows the choice only in the row itself, which is what callers use
  // to find the work again.
  auto rows = style::format_records(records, "ieee");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "01HZWORK");
}

TEST(StyleFormat, RowsFollowTheBibliographyOrder) {
  // Smith goes in first, so the sorted result below has to reverse the input.
  std::vector records{SMITH, ADAMS};
  auto sorted = style::format_records(records, "apa");
  ASSERT_TRUE(sorted) << sorted.error().text;
  EXPECT_EQ(ids_of(*sorted), (std::vector<std::string>{"W2", "W1"}));
  EXPECT_EQ(sorted->front().in_text, "(Adams, 1999)");
  // A numeric style that does not sort lists the works as they were cited.
  auto cited = style::format_records(records, "ieee");
  ASSERT_TRUE(cited) << cited.error().text;
  EXPECT_EQ(ids_of(*cited), (std::vector<std::string>{"W1", "W2"}));
  // Adams was cited second and keeps number 2, so the number in the text and the place in the list
  // agree.
  EXPECT_EQ(cited->back().in_text, "[2]");
}

TEST(StyleFormat, FirstFieldGoesInTheMarginSpans) {
  auto rows = style::format_records(std::vector{SMITH, ADAMS}, "ieee");
  ASSERT_TRUE(rows) << rows.error().text;
  // The row at index 1 is Adams, because this style keeps the order of citing. The number is the
  // first field: it is followed by one space here and gets its own span in the HTML.
  EXPECT_EQ(rows->at(1).text, "[2] B. Adams, Rivers. Pub, 1999.");
  EXPECT_EQ(rows->at(1).html,
            "<span class=\"csl-left-margin\">[2]</span><span class=\"csl-right-inline\">B. Adams, <i>Rivers</i>. "
            "Pub, 1999.</span>");
  // No new lines, no wrapping of citeproc-js's own.
  EXPECT_EQ(rows->at(1).html.find('\n'), std::string::npos);
  // This style sets no first field apart, so its entries must have no margin spans.
  auto plain = style::format_records(std::vector{SMITH}, "apa");
  EXPECT_EQ(plain->front().html.find("span"), std::string::npos);
}

TEST(StyleFormat, NoteStylesNumberTheNotesByPosition) {
  // Cited again, a work names the note it was first cited in.
  csl::StyleOverlay archive(
      csl::builtin(),
      {{"chicago-notes",
        test_style("note",
                   R"(<layout suffix="."><text variable="title"/><choose><if position="subsequent">)"
                   R"(<text value=" see note "/><text variable="first-reference-note-number"/></if></choose></layout>)",
                   TITLE_BIBLIOGRAPHY)}});
  // Four notes on three works: A is note 1, B note 2, C note 3 and B again note 4. B gets one row,
  // and its in-text form is the later note, which points back to note 2. Numbering by work instead
  // of by position would lose that reference.
  std::vector records{record("A", R"({"title": "Alpha"})"), record("B", R"({"title": "Beta"})"),
                      record("C", R"({"title": "Gamma"})"), record("B", R"({"title": "Beta"})")};
  auto rows = style::format_records(records, "chicago-notes", archive);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->at(0).in_text, "Alpha.");
  EXPECT_EQ(rows->at(1).in_text, "Beta see note 2.");
  // The real note style renders each work alone as a full note.
  auto notes = style::format_records(std::vector{SMITH}, "chicago-notes");
  ASSERT_TRUE(notes) << notes.error().text;
  EXPECT_EQ(notes->front().in_text, "Ann Smith, Gardens (Pub, 2001).");
  EXPECT_EQ(notes->front().text, "Smith, Ann. Gardens. Pub, 2001.");
}

TEST(StyleFormat, EveryRowCarriesItsOwnCitation) {
  // The citations are written in parts on two engines; an odd count shows a
  // part lost or put together out of order.
  const std::vector<std::string> titles{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
  std::vector<style::Record> records;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    records.push_back(record("W" + std::to_string(i), R"({"type": "book", "title": ")" + titles[i] +
                                                           R"(", "author": [{"family": "Smith", "given": "Ann"}]})"));
  }
  for (std::string_view name : {"chicago-notes", "ieee", "apa"}) {
    auto rows = style::format_records(records, name);
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->size(), titles.size()) << name;
    for (std::size_t r = 0; r < rows->size(); ++r) {
      const auto& row = rows->at(r);
      // Rows follow the bibliography and may not be in input order, so the work is found again
      // through its id: "W3" gives 3, which is "Delta".
      std::size_t index = std::stoul(row.id.substr(1));
      if (name == "ieee") {
        // Numbers run with the rows from 1, so a swapped or missing part shows as a wrong number.
        EXPECT_EQ(row.in_text, "[" + std::to_string(r + 1) + "]") << row.id;
      } else if (name == "apa") {
        // Letters are given in bibliography order: the row at index 2 must have "c", as in
        // "(Smith, n.d.-c)".
        EXPECT_EQ(row.in_text, "(Smith, n.d.-" + std::string(1, static_cast<char>('a' + r)) + ")") << row.id;
      } else {
        // The titles are checked through the id and not the position, which catches a citation
        // attached to another work's row.
        EXPECT_NE(row.in_text.find(titles[index]), std::string::npos) << row.id << ": " << row.in_text;
      }
    }
  }
}

TEST(StyleFormat, SameIdTwiceRendersTheLaterRecord) {
  // The processor keeps one item per id: the later record is the one rendered.
  std::vector records{SMITH, record("W1", R"({"type": "book", "title": "Orchards", "publisher": "Pub",
    "author": [{"family": "Young", "given": "Cy"}], "issued": {"date-parts": [[2005]]}})")};
  // Two records go in and one row comes out. The entry, its HTML and the in-text citation must all
  // come from the second record, with nothing of Smith's left in any of them.
  auto rows = style::format_records(records, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "W1");
  EXPECT_EQ(rows->front().text, "Young, C. (2005). Orchards. Pub.");
  EXPECT_EQ(rows->front().html, "Young, C. (2005). <i>Orchards</i>. Pub.");
  EXPECT_EQ(rows->front().in_text, "(Young, 2005)");
}

TEST(StyleFormat, EachCallStartsFromNothing) {
  // The processor is kept between calls; what one call disambiguated must not
  // reach the next.
  std::vector pair{SMITH, record("W3", R"({"type": "book", "title": "Orchards", "publisher": "Pub",
    "author": [{"family": "Smith", "given": "Ann"}], "issued": {"date-parts": [[2001]]}})")};
  // Same author and same year, so each work gets a letter: "a" for Gardens and "b" for Orchards,
  // by title.
  auto both = style::format_records(pair, "apa");
  ASSERT_TRUE(both) << both.error().text;
  EXPECT_EQ(both->front().in_text, "(Smith, 2001a)");
  EXPECT_EQ(both->back().in_text, "(Smith, 2001b)");
  // If the processor still held the earlier pair, this citation would keep its "a".
  auto alone = style::format_records(std::vector{SMITH}, "apa");
  ASSERT_TRUE(alone) << alone.error().text;
  EXPECT_EQ(alone->front().in_text, "(Smith, 2001)");
  EXPECT_EQ(alone->front().text, "Smith, A. (2001). Gardens. Pub.");
  // Repeating the first call after the single one must give equal rows, so neither call leaves
  // anything behind in either direction.
  EXPECT_EQ(style::format_records(pair, "apa"), both);
}

TEST(StyleFormat, EmptyListGivesNoRows) {
  // No records is a success with no rows and not an error, provided the style itself can be used;
  // FailuresOfTheStyle shows that a bad style fails even then.
  auto rows = style::format_records(std::vector<style::Record>{}, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_TRUE(rows->empty());
}

TEST(StyleFormat, FailuresOfTheStyle) {
  // The raw string needs a delimiter of its own, because the suffix attribute contains a closing
  // bracket followed by a quote, which would end a plain one early.
  std::string in_text = R"x(<layout prefix="(" suffix=")"><text variable="title"/></layout>)x";
  // Each style fails in its own way: a parent link and no citation, no citation alone, no
  // bibliography, an element the processor does not know, and a complete style whose id is not in
  // the offered table.
  csl::StyleOverlay archive(
      csl::builtin(),
      {{"apa", test_style("in-text", "", "",
                          R"(<link href="http://www.zotero.org/styles/apa" rel="independent-parent"/>)")},
       {"ieee", test_style("in-text", "", TITLE_BIBLIOGRAPHY)},
       {"bmj", test_style("in-text", in_text)},
       {"plos", test_style("in-text", R"(<layout><nowhere/></layout>)", TITLE_BIBLIOGRAPHY)},
       {"not-offered", test_style("in-text", in_text, TITLE_BIBLIOGRAPHY)}});
  struct Case {
    std::string_view style, error;
  } cases[] = {
      {"apa", "Citation style \"apa\" needs a parent style"},
      // No citation at all is no style of its own either.
      {"ieee", "Citation style \"ieee\" needs a parent style"},
      {"bmj", "Citation style \"bmj\" has no bibliography"},
      {"not-offered", "No citation style \"not-offered\""},
  };
  for (const auto& c : cases) {
    // Style faults are found before the records are looked at, so an empty list must give the same
    // error as a real one.
    for (const auto& records : {std::vector<style::Record>{}, std::vector{SMITH}}) {
      auto rows = style::format_records(records, c.style, archive);
      ASSERT_FALSE(rows) << c.style;
      EXPECT_EQ(rows.error().text, c.error) << c.style;
    }
  }
  // A processor failure is one sentence, and the thread's processor starts anew.
  auto broken = style::format_records(std::vector{SMITH}, "plos", archive);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text.starts_with("Citation style \"plos\" could not be rendered: "))
      << broken.error().text;
  // Without the overlay "plos" means the built-in style again. It renders only if the failed
  // processor was dropped and the broken style was not kept under that id on this thread.
  auto after = style::format_records(std::vector{SMITH}, "plos");
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->size(), 1u);
}

TEST(StyleFormat, WorksWithoutPrintedFormRenderEmpty) {
  csl::StyleOverlay archive(
      csl::builtin(),
      {{"apa", test_style("in-text", R"x(<layout prefix="(" suffix=")"><text variable="title"/></layout>)x",
                          TITLE_BIBLIOGRAPHY)}});
  // The untitled work prints nothing: no citation text, no bibliography entry,
  // and the titled one keeps its own id (citeproc-js's entry_ids would drift).
  std::vector records{record("EMPTY", R"({"type": "book"})"), record("FULL", R"({"type": "book", "title": "Has"})")};
  auto rows = style::format_records(records, "apa", archive);
  ASSERT_TRUE(rows) << rows.error().text;
  // Two works went in and one row came out, so callers must pair rows with works by id and never
  // by position.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "FULL");
  EXPECT_EQ(rows->front().text, "Has");
  EXPECT_EQ(rows->front().in_text, "(Has)");
}

TEST(StyleFormat, DataNeverActsAsProcessorSettings) {
  // citeproc-js's own extensions would read "key: value" lines out of the note
  // and a date out of a locator; here they stay what they are.
  std::vector records{record("W1", R"({"type": "book", "title": "Gardens", "publisher": "Pub",
    "author": [{"family": "Smith", "given": "Ann"}], "issued": {"date-parts": [[2001]]},
    "note": "issued: 1888\ncontainer-title: Hacked"})")};
  // If the note were read as settings, the year would change to 1888; the entry must still show
  // 2001.
  auto rows = style::format_records(records, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->front().text, "Smith, A. (2001). Gardens. Pub.");

  // The layout prints a label and then the locator as it receives it, so anything split off after
  // the bar would be missing from the output.
  csl::StyleOverlay archive(
      csl::builtin(),
      {{"apa", test_style("in-text",
                          R"(<layout><group delimiter=" "><choose><if locator="section"><text value="section"/></if>)"
                          R"(<else><text value="page"/></else></choose><text variable="locator"/></group></layout>)",
                          TITLE_BIBLIOGRAPHY)}});
  // These checks go below format_records, since a locator can only be given in a request to the
  // processor layer.
  auto items = style::csl_items(records, false);
  std::vector<csl::Request> requests{{{csl::Cite{0, csl::Locator{"page", "12|2001", "12|2001"}}}, std::nullopt}};
  auto rendered = csl::render(*csl::find_style(archive, "apa"), *items, requests, csl::Format::Text);
  ASSERT_TRUE(rendered) << rendered.error().text;
  EXPECT_EQ(rendered->citations, std::vector<std::string>{"page 12|2001"});
  // Nothing in this record needs escaping, so the same items can stand for both the raw and the
  // escaped list.
  auto both = csl::render_both(*csl::find_style(archive, "apa"), *items, *items, requests, true);
  ASSERT_TRUE(both) << both.error().text;
  EXPECT_EQ(both->text.citations, std::vector<std::string>{"page 12|2001"});
  EXPECT_EQ(both->html.citations, std::vector<std::string>{"page 12|2001"});
}

TEST(StyleFormat, ThreadsFormatAtTheSameTime) {
  std::vector records{SMITH, ADAMS};
  // Rendered once on this thread before the others start, to have a result to compare with.
  auto expected = style::format_records(records, "apa");
  ASSERT_TRUE(expected);
  std::vector<std::thread> threads;
  // One slot per thread, all made before the first thread starts. No thread writes to another's
  // slot and the vector never grows, so no lock is needed.
  std::vector<Result<std::vector<style::StyledReference>>> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop goes on changing it. Odd threads use apa and
    // even ones ieee, so two styles are in use at once.
    threads.emplace_back([&, t] { results[t] = style::format_records(records, t % 2 ? "apa" : "ieee"); });
  }
  // The results may be read only after every thread has ended.
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    ASSERT_TRUE(results[t]) << results[t].error().text;
    // Only apa has an expected result; for ieee it is enough that the call succeeds.
    if (t % 2) {
      EXPECT_EQ(*results[t], *expected);
    }
  }
}

// ---- The processor layer ---------------------------------------------------

TEST(CslStyles, FactsComeFromTheXml) {
  // The prefix, suffix and delimiter are those of the citation layout, and the class tells whether
  // the style writes notes.
  auto apa = csl::find_style(csl::builtin(), "apa");
  ASSERT_TRUE(apa);
  EXPECT_FALSE(apa->info.note);
  EXPECT_EQ(apa->info.layout_prefix, "(");
  EXPECT_EQ(apa->info.layout_suffix, ")");
  EXPECT_EQ(apa->info.layout_delimiter, "; ");
  EXPECT_FALSE(csl::find_style(csl::builtin(), "Apa"));
  EXPECT_FALSE(csl::find_style(csl::builtin(), "chicago-fullnote-bibliography"));

  // The parent link stands inside an XML comment and must not make the style dependent. Character
  // references in the attributes are decoded: number 8220 becomes a left double quote, and the
  // escaped ampersand a plain one.
  auto info = csl::read_style_info(
      test_style("note", R"(<!-- <link rel="independent-parent"/> --><layout prefix="&#8220;" suffix="&amp;."/>)"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->note);
  EXPECT_FALSE(info->dependent);
  EXPECT_EQ(info->layout_prefix, "\u201c");
  EXPECT_EQ(info->layout_suffix, "&.");
  // Well-formed XML with another root element is refused just like text that is not XML.
  EXPECT_FALSE(csl::read_style_info("<locale/>"));
  EXPECT_FALSE(csl::read_style_info("not xml"));
}

TEST(CslRender, ClustersDropItemsWithoutPrintedForm) {
  csl::StyleOverlay archive(
      csl::builtin(),
      {{"apa", test_style("in-text",
                          R"x(<layout prefix="(" suffix=")" delimiter="; "><text variable="title"/></layout>)x",
                          TITLE_BIBLIOGRAPHY)}});
  auto style = csl::find_style(archive, "apa");
  // E has no title and so prints nothing under this layout; F prints "Has". Requests name items by
  // their index in this list.
  std::vector<csl::Item> items{{"E", Json::object()}, {"F", {{"title", "Has"}}}};
  // E alone, then both, then F alone. The first must give an empty text and not a bare pair of
  // brackets, and the second must give "(Has)" without the delimiter that would have joined the
  // two.
  std::vector<csl::Request> requests{{{csl::Cite{0, std::nullopt}}, std::nullopt},
                                     {{csl::Cite{0, std::nullopt}, csl::Cite{1, std::nullopt}}, std::nullopt},
                                     {{csl::Cite{1, std::nullopt}}, std::nullopt}};
  for (auto format : {csl::Format::Text, csl::Format::Html}) {
    auto rendered = csl::render(*style, items, requests, format);
    ASSERT_TRUE(rendered) << rendered.error().text;
    EXPECT_EQ(rendered->citations, (std::vector<std::string>{"", "(Has)", "(Has)"}));
  }
  // Both ways of the one run: the cluster call (each work cited once) and
  // the rebuild.
  for (const auto& asked : {requests, std::vector<csl::Request>{requests[0], requests[2]}}) {
    // The full list cites each work twice, while the shorter one leaves out the middle request and
    // cites each once, so the two lists take different ways through the same call.
    auto both = csl::render_both(*style, items, items, asked, true);
    ASSERT_TRUE(both) << both.error().text;
    std::vector<std::string> expected = asked.size() == 3 ? std::vector<std::string>{"", "(Has)", "(Has)"}
                                                          : std::vector<std::string>{"", "(Has)"};
    EXPECT_EQ(both->text.citations, expected);
    EXPECT_EQ(both->html.citations, expected);
  }
  // Raw and escaped items are paired one to one, so a list that is shorter is refused before
  // anything can be matched to the wrong work.
  EXPECT_EQ(csl::render_both(*style, items, std::vector<csl::Item>{items[0]}, requests, false).error().text,
            "The escaped items are not the raw items' ids");
  // With two items the valid indexes are 0 and 1. An index of 2 comes back as an error instead of
  // reading past the end.
  std::vector<csl::Request> stray{{{csl::Cite{2, std::nullopt}}, std::nullopt}};
  EXPECT_EQ(csl::render(*style, items, stray, csl::Format::Text).error().text,
            "A citation names item 2, and there are 2 items");
}

TEST(CslRender, EntriesCarryTheirItemsEvenInNumericStyles) {
  // The citation is just the number, so it prints something even for a work without a title.
  std::string numbered = R"(<layout><text variable="citation-number"/></layout>)";
  csl::StyleOverlay archive(
      csl::builtin(),
      {{"ieee", test_style("in-text", numbered,
                           R"(<bibliography second-field-align="flush"><layout><text variable="citation-number" )"
                           R"(suffix=". "/><text variable="title"/></layout></bibliography>)")},
       // Numbered, but the entries print no number: an empty entry comes back
       // from citeproc-js as an untagged error text.
       {"vancouver", test_style("in-text", numbered, TITLE_BIBLIOGRAPHY)}});
  // The item with nothing to print stands in the middle: if entries were matched by counting those
  // with text, the third title would end up under the second id.
  std::vector<csl::Item> items{{"X", {{"title", "One"}}}, {"Y", Json::object()}, {"Z", {{"title", "Three"}}}};
  // Each item is cited once and in order, which gives them the numbers 1, 2 and 3.
  std::vector<csl::Request> requests{{{csl::Cite{0, std::nullopt}}, std::nullopt}, {{csl::Cite{1, std::nullopt}}, std::nullopt},
                                     {{csl::Cite{2, std::nullopt}}, std::nullopt}};
  struct Expected {
    std::string id;
    // No first field and an empty one are different results: the first comes from a style that
    // sets no field apart.
    std::optional<std::string> first_field;
    std::string content;
    // Lets an expected row be compared with the processor's entry directly, field by field.
    bool operator==(const csl::Entry& entry) const {
      return id == entry.id && first_field == entry.first_field && content == entry.content;
    }
  };
  // Where the style sets the number apart, it comes back as "1." without the space of its suffix,
  // and Y keeps "2." beside empty content. Where entries print no number, Y must have empty
  // content too, not the processor's error text.
  struct Case {
    std::string_view style;
    std::vector<Expected> entries;
  } cases[] = {
      {"ieee", {{"X", "1.", "One"}, {"Y", "2.", ""}, {"Z", "3.", "Three"}}},
      {"vancouver", {{"X", std::nullopt, "One"}, {"Y", std::nullopt, ""}, {"Z", std::nullopt, "Three"}}},
  };
  for (const auto& c : cases) {
    auto rendered = csl::render(*csl::find_style(archive, c.style), items, requests, csl::Format::Html);
    ASSERT_TRUE(rendered) << rendered.error().text;
    auto both = csl::render_both(*csl::find_style(archive, c.style), items, items, requests, false);
    ASSERT_TRUE(both) << both.error().text;
    // The render of one format and both halves of the joint one must agree. The titles hold
    // nothing to escape and the styles add no markup, so the same expected entries fit text and
    // HTML.
    for (const auto* bibliography : {&rendered->bibliography, &both->text.bibliography, &both->html.bibliography}) {
      ASSERT_TRUE(*bibliography);
      // The count is asserted before the loop, since a missing entry would make the indexing below
      // throw.
      ASSERT_EQ((*bibliography)->size(), c.entries.size()) << c.style;
      for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const auto& entry = (*bibliography)->at(i);
        // In the message a "-" stands for an entry without a first field.
        EXPECT_TRUE(c.entries[i] == entry) << c.style << " " << i << ": " << entry.id << " ["
                                           << entry.first_field.value_or("-") << "] " << entry.content;
      }
    }
  }
}
