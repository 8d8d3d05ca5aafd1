/*
 * Checks how a work cited in a document travels from JSON to finished citation text and HTML.
 * Cited reads it, split trims it into an id and an optional place, and the renderers turn groups
 * of such pairs into citations and a bibliography. The helpers below supply the shared ground: a
 * small folded library, works carried by the document itself, and an archive of tiny CSL styles
 * whose output is easy to predict. Most rendering tests go through render(), which combines the
 * three, while the affix and document tests call lower layers directly. The closing tests also use
 * the default archive.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vexo_cite/cited.hpp"
#include "vexo_cite/csl.hpp"
#include "vexo_cite/fold.hpp"

using namespace vexo_cite;
using style::Cited;
using style::CitedWork;
using style::Located;

namespace {

// Entries share this value and the 0 before it in their clocks, so the millisecond number alone
// puts them in order.
const std::string DEV = "aaaaaaaaaaaa";
// Both Cited::parse and Cited::from_json must give this one message for JSON of the wrong shape.
// Text that is not JSON at all fails with another message.
const std::string UNREADABLE = "data did not match any variant of untagged enum Cited";

// Makes an entry that sets one field of one work. Callers pass rising millis, so a later entry for
// the same field has the later clock.
Entry work(std::uint64_t millis, std::string id, std::string field, Json value) {
  return Entry::make(Hlc{millis, 0, DEV}, Kind::work, std::move(id), std::move(field), std::move(value));
}

// W1 and W2 live, W2b merged into W2, T and U in the Trash.
Fold library() {
  // The pair entry joins W2b to W2. From then on both ids render as "Rivers again", set at 5, and
  // not as "Rivers", set at 4. T and U get a title first and are then marked deleted.
  return fold::fold(std::vector<Entry>{
      work(1, "W1", "type", "book"),
      work(2, "W1", "title", "Gardens"),
      work(3, "W2", "type", "book"),
      work(4, "W2", "title", "Rivers"),
      work(5, "W2b", "title", "Rivers again"),
      work(6, "W2b", "volume", "2"),
      Entry::make(Hlc{7, 0, DEV}, Kind::pair, "W2:W2b", "relation", "same"),
      work(8, "T", "title", "Trashed here"),
      work(9, "T", "deleted", true),
      work(10, "U", "title", "Also trashed"),
      work(11, "U", "deleted", true),
  });
}

// T is also in the library's Trash under the title "Trashed here", so seeing this title proves
// that the carried record was used. The "&" and "<" in it make text and HTML output differ. U is
// left out on purpose: trashed and not carried, it cannot be rendered.
const style::CarriedWorks CARRIED{
    {"T", Fields{{"type", "book"}, {"title", "Fish & <Chips>"}}},
    {"X", Fields{{"type", "book"}, {"title", "Only carried"}}},
};

// Puts together the smallest complete style the tests need. The citation and bibliography
// arguments are inserted as raw XML, so an empty text leaves that element out. info_extra lands
// inside the info element, where a dependent style's parent link belongs.
std::string test_style(std::string_view style_class, std::string_view citation, std::string_view bibliography,
                       std::string_view info_extra = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class=")" +
         std::string(style_class) + R"(" version="1.0"><info><title>Test</title><id>test</id>)" +
         std::string(info_extra) + R"(<updated>2020-01-01T00:00:00+00:00</updated></info>)" + std::string(citation) +
         std::string(bibliography) + "</style>";
}

// A bibliography row shows the title and nothing else, so a row's text can be compared with the
// title directly.
const std::string TITLE_BIBLIOGRAPHY = R"(<bibliography><layout><text variable="title"/></layout></bibliography>)";
// Title, then the locator's short label and the locator.
const std::string IN_TEXT = R"x(<citation><layout prefix="(" suffix=")" delimiter="; "><group delimiter=" ">)x"
                            R"(<text variable="title"/><group delimiter=" "><label variable="locator" form="short"/>)"
                            R"(<text variable="locator"/></group></group></layout></citation>)";
// Marks a cite whose previous cite of the same work is in the note before.
const std::string NOTES = R"(<citation near-note-distance="1"><layout suffix="." delimiter="; ">)"
                          R"(<group delimiter=" "><text variable="title"/><choose><if position="near-note">)"
                          R"(<text value="near"/></if></choose></group></layout></citation>)";

// "apa" an author-date style framed by parentheses, "chicago-notes" a note
// style, "bmj" without bibliography, "plos" dependent.
const csl::StyleOverlay& archive() {
  // Built on the first call and then shared, so the reference stays valid for the whole run. The
  // given styles stand in front of the built-in ones of the same name, which is why "apa" here
  // prints "(Gardens)" and not an author and a year.
  static const csl::StyleOverlay overlay(
      csl::builtin(),
      {{"apa", test_style("in-text", IN_TEXT, TITLE_BIBLIOGRAPHY)},
       {"chicago-notes", test_style("note", NOTES, TITLE_BIBLIOGRAPHY)},
       {"bmj", test_style("in-text", IN_TEXT, "")},
       {"plos", test_style("in-text", "", "",
                           R"(<link href="http://www.zotero.org/styles/apa" rel="independent-parent"/>)")},
       {"my-notes", test_style("note", NOTES, TITLE_BIBLIOGRAPHY)}});
  return overlay;
}

// Without a second argument the work is cited with no place, which is what split gives when
// locator, prefix and suffix are all blank.
CitedWork cite(std::string id, std::optional<Located> located = std::nullopt) {
  return {std::move(id), std::move(located)};
}
Located at(std::string locator, std::string label = "page") { return {std::move(locator), std::move(label), "", ""}; }
// The locator is empty but the label is still "page", the same shape split gives for a work that
// has affixes only and no label.
Located framed(std::string prefix, std::string suffix) { return {"", "page", std::move(prefix), std::move(suffix)}; }

// Renders against a freshly folded library each time, so no test can influence another. A test
// replaces the style or the carried works only where its case depends on them.
Result<style::RenderedGroups> render(const std::vector<style::CitationGroup>& groups, std::string_view style = "apa",
                                     const style::CarriedWorks& carried = CARRIED) {
  return style::render_groups_located(library(), groups, style, carried, archive());
}

using Texts = std::vector<std::optional<std::string>>;

std::vector<std::string> ids_of(const std::vector<style::StyledReference>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

// Sets only the name and the two layout affixes, since the affix tests vary nothing else about a
// style. Two empty texts stand for a style that declares no frame.
csl::Style style_with(std::string prefix, std::string suffix) {
  csl::Style style;
  style.name = "test";
  style.info.layout_prefix = std::move(prefix);
  style.info.layout_suffix = std::move(suffix);
  return style;
}

// Returns the text unchanged. It takes the place of style::escape where with_affixes is to produce
// plain text.
std::string plain(std::string_view text) { return std::string(text); }

}  // namespace

// ---- Reading cited works ---------------------------------------------------------

TEST(CitedRead, TextAndBareObjectReadAlike) {
  // Members with unknown names are passed over whatever their type, so a number or a null there
  // does no harm.
  for (std::string_view text : {R"("W1")", R"({"id": "W1"})", R"({"id": "W1", "other": 5, "more": null})"}) {
    auto cited = Cited::parse(text);
    ASSERT_TRUE(cited) << text << ": " << cited.error().text;
    EXPECT_EQ(cited->split(), (std::pair<std::string, std::optional<Located>>{"W1", std::nullopt})) << text;
  }
  auto object = Cited::from_json(Json::parse(R"({"id":"a","locator":"1","label":"l","prefix":"p","suffix":"s"})"));
  ASSERT_TRUE(object);
  // The values follow the order id, locator, label, prefix, suffix. The variant must hold the
  // object form, not the bare text.
  EXPECT_EQ(object->form, (std::variant<std::string, Cited::Located>{Cited::Located{"a", "1", "l", "p", "s"}}));
}

TEST(CitedRead, EverythingElseIsOneError) {
  // A known member that is present must be a text: null is refused for locator although leaving
  // the member out is fine. A missing id is refused in the same way as one of the wrong type.
  for (std::string_view text : {
           "3", "null", "true", R"(["W1"])", "{}", R"({"locator": "12"})", R"({"id": null})", R"({"id": 5})",
           R"({"id": "W1", "locator": null})", R"({"id": "W1", "label": 3})", R"({"id": "W1", "prefix": ["see"]})",
           R"({"id": "W1", "suffix": {"a": "b"}})",
       }) {
    auto read = Cited::from_json(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text, UNREADABLE) << text;
    auto parsed = Cited::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text, UNREADABLE) << text;
  }
}

TEST(CitedRead, AMemberGivenTwiceIsRefused) {
  // The last case repeats a member that is otherwise ignored, and it is refused all the same. Only
  // parse is tested here, because it is the one that works on the text, where both copies can be
  // seen.
  for (std::string_view text : {R"({"id": "W1", "id": "W2"})", R"({"id": "W1", "suffix": "a", "suffix": "b"})",
                                R"({"other": 1, "id": "W1", "other": 2})"}) {
    auto parsed = Cited::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text, UNREADABLE) << text;
  }
  // Names differing in case are different members.
  EXPECT_TRUE(Cited::parse(R"({"id": "W1", "ID": "W2"})"));
}

TEST(CitedRead, IgnoredMembersMayHoldAnything) {
  // A name repeated inside an ignored member is that member's business.
  for (std::string_view text : {R"({"id": "W1", "extra": {"a": 1, "a": 2}})",
                                R"({"extra": [{"k": 1, "k": 1}, {"k": [{"z": 0, "z": 0}]}], "id": "W1"})"}) {
    // The ban on repeated names covers the cited work's own object only, not the objects nested in
    // an ignored member.
    auto parsed = Cited::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().text;
    EXPECT_EQ(parsed->split().first, "W1") << text;
  }
}

// A value nested n levels deep inside the member "extra" of a cited work.
std::string nested_in_extra(std::size_t levels) {
  // The outer object counts as the first level, so 3 levels give "extra": [[]], with two pairs of
  // brackets. levels must be at least 1, as the subtraction is unsigned and 0 would wrap round to
  // a huge count.
  return R"({"id": "W1", "extra": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(CitedRead, NestingDeeperThanTheLimitIsOneError) {
  // 512 levels counting the cited work's own object are read; one more is refused.
  auto at_limit = Cited::parse(nested_in_extra(512));
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_TRUE(Cited::from_json(Json::parse(nested_in_extra(512))));
  // One level over the limit and far over it must end in the same error.
  for (std::size_t levels : {513, 100000}) {
    auto parsed = Cited::parse(nested_in_extra(levels));
    ASSERT_FALSE(parsed) << levels;
    EXPECT_EQ(parsed.error().text, UNREADABLE) << levels;
    // Json::parse has already accepted the deep value at this point, so the refusal comes from
    // from_json.
    auto read = Cited::from_json(Json::parse(nested_in_extra(levels)));
    ASSERT_FALSE(read) << levels;
    EXPECT_EQ(read.error().text, UNREADABLE) << levels;
  }
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(Cited::parse(R"({"id": "W1", "note": ")" + std::string(1000, '[') + R"(\"["})"));
}

// Only the difference from the shape error is fixed here. The wording of the reader's own message
// is left open.
TEST(CitedRead, TextThatIsNoJsonFailsWithTheReadersMessage) {
  auto parsed = Cited::parse(R"({"id": )");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().text, UNREADABLE);
  EXPECT_FALSE(parsed.error().text.empty());
}

// A place exists when the locator, prefix or suffix has something left after trimming, and a
// no-break space counts as blank. A label alone is not enough: "chapter" with blank neighbours
// gives no place. An empty label becomes "page", so " 12 " without a label turns into page 12.
TEST(CitedSplit, LocatedOnlyWhenSomethingIsNotBlank) {
  struct Case {
    Cited::Located in;
    std::optional<Located> out;
  };
  const Case cases[] = {
      {{"W", "", "", "", ""}, std::nullopt},
      {{"W", " \t\u00a0", "chapter", "  ", "\n"}, std::nullopt},
      {{"W", " 12 ", "", "", ""}, Located{"12", "page", "", ""}},
      // The label is kept as given, capitals and spaces included.
      {{"W", "3", "Chapter", "", ""}, Located{"3", "Chapter", "", ""}},
      {{"W", "3", " chapter ", "", ""}, Located{"3", " chapter ", "", ""}},
      {{"W", "", "", "\u00a0see ", ""}, Located{"", "page", "see", ""}},
      {{"W", "", "verse", "", " emphasis added\t"}, Located{"", "verse", "", "emphasis added"}},
  };
  for (const Case& c : cases) {
    auto [id, located] = Cited{c.in}.split();
    EXPECT_EQ(id, "W");
    EXPECT_EQ(located, c.out) << c.in.locator << "|" << c.in.prefix << "|" << c.in.suffix;
  }
}

TEST(CitedLocator, CslTypeNamesAsTheyAreAnythingElseIsAPage) {
  for (std::string_view name : {"page", "chapter", "sub-verbo", "title-locator", "verse", "volume", "act"})
    EXPECT_EQ(style::locator_type(name), name);
  // The match is exact, capitals and spaces included. A near miss such as "pages" falls back to
  // "page" and is not an error.
  for (std::string_view other : {"Chapter", "sub verbo", "pages", "p.", "", " page"})
    EXPECT_EQ(style::locator_type(other), "page") << other;
}

// ---- Affixes ------------------------------------------------------------------------

TEST(CitedAffixes, PlacedInsideTheCitationsFrame) {
  struct Case {
    const char* what;
    csl::Style style;
    std::string citation;
    std::vector<Located> framed;
    std::string out;
  };
  // Affixes go inside the frame, which is the layout's prefix and suffix if the text really has
  // them, or else brackets around the whole text. Blanks around an affix are trimmed and one space
  // joins it, except before closing punctuation. A final full stop moves behind the suffix and is
  // dropped if the suffix already ends in ".", "!" or "?": "Smith, Gardens." with "at 5" gives
  // "Smith, Gardens at 5.", and "at 5." gives the same.
  const Case cases[] = {
      {"prefix after the opening parenthesis", style_with("(", ")"), "(Smith, 2001)", {framed("see", "")},
       "(see Smith, 2001)"},
      {"suffix before the closing parenthesis", style_with("(", ")"), "(Smith, 2001)", {framed("", "emphasis added")},
       "(Smith, 2001 emphasis added)"},
      {"a comma joins directly", style_with("(", ")"), "(Smith, 2001)", {framed("", ", p. 5")},
       "(Smith, 2001, p. 5)"},
      {"so do ) . : ;", style_with("", ""), "Smith", {framed("", ": quoted")}, "Smith: quoted"},
      {"two prefixes in entry order", style_with("(", ")"), "(Smith, 2001; Adams, 1999)",
       {framed("see", ""), framed("  also ", "")}, "(see also Smith, 2001; Adams, 1999)"},
      {"the brackets of a style without layout affixes", style_with("", ""), "[1]", {framed("see", "")}, "[see 1]"},
      {"parentheses likewise", style_with("", ""), "(1)", {framed("", "x")}, "(1 x)"},
      {"unframed text", style_with("", ""), "Smith 2001", {framed("see", "ff.")}, "see Smith 2001 ff."},
      {"the suffix goes before the full stop", style_with("", ""), "Smith, Gardens.", {framed("", "at 5")},
       "Smith, Gardens at 5."},
      {"no doubled full stop", style_with("", ""), "Smith, Gardens.", {framed("", "at 5.")}, "Smith, Gardens at 5."},
      {"nor after ! or ?", style_with("", ""), "Smith, Gardens.", {framed("", "really?")}, "Smith, Gardens really?"},
      {"a layout full stop", style_with("", "."), "Smith, Gardens.", {framed("", "at 5")}, "Smith, Gardens at 5."},
      {"a layout full stop is not doubled", style_with("", "."), "Smith, Gardens.", {framed("", "at 5!")},
       "Smith, Gardens at 5!"},
      {"a layout suffix missing from the text", style_with("(", ")"), "Smith", {framed("see", "")}, "see Smith"},
  };
  for (const Case& c : cases) EXPECT_EQ(style::with_affixes(c.citation, c.framed, c.style, plain), c.out) << c.what;
}

TEST(CitedAffixes, EscapedAffixesAreJudgedBeforeEscaping) {
  const csl::Style none = style_with("", "");
  // The suffix ends in a quotation mark, not in the ";" of its entity.
  EXPECT_EQ(style::with_affixes("Smith.", std::vector{framed("A & B", "\"x\"")}, none, style::escape),
            "A &amp; B Smith &quot;x&quot;.");
  // The full stop lands in the same place without escaping, so text and HTML agree on punctuation.
  EXPECT_EQ(style::with_affixes("Smith.", std::vector{framed("A & B", "\"x\"")}, none, plain), "A & B Smith \"x\".");
  // "<" is not joining punctuation, so a space comes before it, and it is still escaped
  // afterwards.
  EXPECT_EQ(style::with_affixes("Smith", std::vector{framed("", "<5")}, none, style::escape), "Smith &lt;5");
}

// ---- Rendering groups ----------------------------------------------------------------

TEST(CitedRender, LibraryCarriedAndMissingWorks) {
  // A group is rendered whole or not at all. The sixth one holds W2, which is in the library, yet
  // yields nothing because U and NOWHERE cannot be found. The empty group yields nothing either.
  // Results keep the position of their group, so gaps must stay in the list.
  const std::vector<style::CitationGroup> groups{
      {cite("W1")},
      {cite("NOWHERE")},
      {cite("W2b"), cite("W1")},
      {},
      {cite("T")},
      {cite("U"), cite("W2"), cite("NOWHERE")},
      {cite("X")},
  };
  auto rendered = render(groups);
  ASSERT_TRUE(rendered) << rendered.error().text;
  EXPECT_EQ(rendered->citations, (Texts{"(Gardens)", std::nullopt, "(Rivers again; Gardens)", std::nullopt,
                                        "(Fish & <Chips>)", std::nullopt, "(Only carried)"}));
  EXPECT_EQ(rendered->citations_html, (Texts{"(Gardens)", std::nullopt, "(Rivers again; Gardens)", std::nullopt,
                                             "(Fish &amp; &lt;Chips&gt;)", std::nullopt, "(Only carried)"}));
  // Trashed works are missing too, however they are rendered.
  EXPECT_EQ(rendered->missing, (std::vector<std::string>{"NOWHERE", "T", "U", "X"}));
  // The merged work is one entry under its representative; a carried one
  // under the id the document gave.
  auto ids = ids_of(rendered->bibliography);
  // Sorting keeps this check independent of the order in which the style puts the bibliography.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"T", "W1", "W2", "X"}));
  for (const auto& row : rendered->bibliography) {
    // Citations are returned per group, so the rows leave their own in-text form empty.
    EXPECT_TRUE(row.in_text.empty());
    if (row.id == "T") {
      EXPECT_EQ(row.text, "Fish & <Chips>");
      EXPECT_EQ(row.html, "Fish &amp; &lt;Chips&gt;");
    }
  }
  EXPECT_FALSE(rendered->note_style);
}

TEST(CitedRender, AWorkCitedOnlyInAnIncompleteGroupStaysOutOfTheBibliography) {
  // W2 can be found, but its only group is incomplete and prints nothing. A bibliography entry for
  // it would have no citation pointing to it.
  auto rendered = render({{cite("W2"), cite("NOWHERE")}, {cite("W1")}});
  ASSERT_TRUE(rendered) << rendered.error().text;
  EXPECT_EQ(rendered->citations, (Texts{std::nullopt, "(Gardens)"}));
  EXPECT_EQ(ids_of(rendered->bibliography), (std::vector<std::string>{"W1"}));
  // Its record still goes to the processor, which must be able to read it.
  const style::CarriedWorks bad{{"BAD", Fields{{"title", "t"}, {"author", "not names"}}}};
  // An unreadable author in BAD fails the whole call, including the sound group with W1, although
  // BAD's own group would have printed nothing.
  auto failed = render({{cite("BAD"), cite("NOWHERE")}, {cite("W1")}}, "apa", bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Cannot format BAD: \"author\" is not a list of names");
}

TEST(CitedRender, NothingFoundRendersNothingWhateverTheStyle) {
  // With no work found the style is not judged, so even an unknown name or a dependent style
  // succeeds. U is in the Trash and not carried, so it counts as not found.
  for (std::string_view style : {"apa", "no-such-style", "plos"}) {
    auto rendered = render({{cite("NOWHERE")}, {}, {cite("U")}}, style);
    ASSERT_TRUE(rendered) << style << ": " << rendered.error().text;
    EXPECT_EQ(rendered->citations, (Texts{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(rendered->citations_html, rendered->citations);
    EXPECT_EQ(rendered->missing, (std::vector<std::string>{"NOWHERE", "U"}));
    EXPECT_TRUE(rendered->bibliography.empty());
    EXPECT_FALSE(rendered->note_style);
  }
  // No groups at all is a valid request with an empty result, not an error.
  auto none = render({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->citations.empty());
}

// Style names are matched with their capitals. Being in the archive is not enough, as "my-notes"
// shows. The parent link of "plos" is not followed even though "apa" is in the same archive, and
// the error names the dependent style.
TEST(CitedRender, StyleFailures) {
  struct Case {
    std::string_view style, error;
  } cases[] = {
      {"no-such-style", "No citation style \"no-such-style\""},
      {"APA", "No citation style \"APA\""},
      {"my-notes", "No citation style \"my-notes\""},  // in the archive, but not offered
      {"plos", "Citation style \"plos\" needs a parent style"},
  };
  for (const auto& c : cases) {
    auto rendered = render({{cite("W1")}}, c.style);
    ASSERT_FALSE(rendered) << c.style;
    EXPECT_EQ(rendered.error().text, c.error);
  }
}

TEST(CitedRender, AStyleWithoutBibliographyStillCites) {
  // This style was built with an empty bibliography text, so it has no such element. The rows are
  // then empty and the call still succeeds.
  auto rendered = render({{cite("W1")}}, "bmj");
  ASSERT_TRUE(rendered) << rendered.error().text;
  EXPECT_EQ(rendered->citations, (Texts{"(Gardens)"}));
  EXPECT_TRUE(rendered->bibliography.empty());
}

TEST(CitedRender, Locators) {
  struct Case {
    const char* what;
    Located located;
    std::optional<std::string> text;  // none where only the HTML matters
    std::string html;
  };
  // The label goes through the same rule as locator_type, so "Chapter" with a capital prints "p.
  // 3" where "chapter" prints "chap. 3". Escaping touches only the HTML, and the plain text keeps
  // "<5" as it was written.
  const Case cases[] = {
      {"a page", at("12"), "(Gardens p. 12)", "(Gardens p. 12)"},
      {"a CSL type", at("3", "chapter"), "(Gardens chap. 3)", "(Gardens chap. 3)"},
      {"a capital letter is no type name", at("3", "Chapter"), "(Gardens p. 3)", "(Gardens p. 3)"},
      // Locators are document data: escaped for the HTML as records are.
      {"a less-than sign in a locator", at("<5"), "(Gardens p. <5)", "(Gardens p. &lt;5)"},
      {"markup in a locator", at("<b>x</b>"), std::nullopt, "(Gardens p. &lt;b&gt;x&lt;/b&gt;)"},
      {"an ampersand in a locator", at("Q&A"), "(Gardens p. Q&A)", "(Gardens p. Q&amp;A)"},
  };
  for (const Case& c : cases) {
    auto rendered = render({{cite("W1", c.located)}});
    ASSERT_TRUE(rendered) << c.what << ": " << rendered.error().text;
    if (c.text) {
      EXPECT_EQ(rendered->citations, (Texts{c.text})) << c.what;
    }
    EXPECT_EQ(rendered->citations_html, (Texts{c.html})) << c.what;
  }
  // A blank locator never becomes one: the cited work has no place.
  auto [id, located] = Cited{Cited::Located{"W1", "   ", "", "", ""}}.split();
  // The three spaces were trimmed away, so located is empty here and no stray "p." is printed.
  auto rendered = render({{cite(id, located)}});
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->citations, (Texts{"(Gardens)"}));
}

TEST(CitedRender, PrefixesAndSuffixes) {
  // Prefixes are gathered at the front of the whole citation and do not stay beside their own
  // work: "also" belongs to W2 but stands before "Gardens". The empty locator of a framed work
  // prints no page label.
  auto rendered = render({
      {cite("W1", framed("see", "")), cite("W2", framed("also", ""))},
      {cite("W1", framed("", ", emphasis added"))},
      {cite("W1", framed("A & B", "<i>sic</i>"))},
  });
  ASSERT_TRUE(rendered) << rendered.error().text;
  EXPECT_EQ(rendered->citations,
            (Texts{"(see also Gardens; Rivers again)", "(Gardens, emphasis added)", "(A & B Gardens <i>sic</i>)"}));
  EXPECT_EQ(rendered->citations_html, (Texts{"(see also Gardens; Rivers again)", "(Gardens, emphasis added)",
                                             "(A &amp; B Gardens &lt;i&gt;sic&lt;/i&gt;)"}));
}

TEST(CitedRender, NoteStylesNumberNotesByGroupPosition) {
  // The third group's note is 3 though the second makes no request, so its
  // cite of W1 is two notes after the first: not near.
  auto skipped = render({{cite("W1")}, {cite("W2"), cite("NOWHERE")}, {cite("W1")}}, "chicago-notes");
  ASSERT_TRUE(skipped) << skipped.error().text;
  EXPECT_EQ(skipped->citations, (Texts{"Gardens.", std::nullopt, "Gardens."}));
  EXPECT_TRUE(skipped->note_style);
  // These are notes 1 and 2. Their distance of 1 is within the near-note-distance of the test
  // style, so the second cite gets "near".
  auto adjacent = render({{cite("W1")}, {cite("W1")}}, "chicago-notes");
  ASSERT_TRUE(adjacent) << adjacent.error().text;
  EXPECT_EQ(adjacent->citations, (Texts{"Gardens.", "Gardens near."}));
  // The suffix goes before the full stop, which is not doubled.
  auto suffixed = render({{cite("W1", framed("", "at 5"))}, {cite("W2", framed("", "at 6."))}}, "chicago-notes");
  ASSERT_TRUE(suffixed) << suffixed.error().text;
  // "at 6." brings its own full stop, so the one from the layout is not added after it.
  EXPECT_EQ(suffixed->citations, (Texts{"Gardens at 5.", "Rivers again at 6."}));
}

TEST(CitedRender, RealStyles) {
  // The variable may share its name with the namespace: a name in front of "::" is not looked up
  // among variables, so fold::fold still finds the function.
  const Fold fold = fold::fold(std::vector<Entry>{
      work(1, "S", "type", "book"), work(2, "S", "title", "Gardens"),
      work(3, "S", "author", Json::parse(R"([{"family": "Smith", "given": "Ann"}])")),
      work(4, "S", "issued", Json::parse(R"({"date-parts": [[2001]]})"))});
  const std::vector<style::CitationGroup> groups{{cite("S", Located{"12", "page", "see", ""})}};
  // No archive is passed, so the default styles are used and not the small test ones. The empty
  // braces mean that the document carries no works.
  auto apa = style::render_groups_located(fold, groups, "apa", {});
  ASSERT_TRUE(apa) << apa.error().text;
  EXPECT_EQ(apa->citations, (Texts{"(see Smith, 2001, p. 12)"}));
  ASSERT_EQ(apa->bibliography.size(), 1u);
  EXPECT_EQ(apa->bibliography[0].id, "S");
  auto notes = style::render_groups_located(fold, groups, "chicago-notes", {});
  ASSERT_TRUE(notes) << notes.error().text;
  EXPECT_TRUE(notes->note_style);
  ASSERT_TRUE(notes->citations[0]);
  // Only the start of the note is compared, which shows that the prefix comes first without fixing
  // the rest of the style's wording.
  EXPECT_TRUE(notes->citations[0]->starts_with("see Ann Smith")) << *notes->citations[0];
}

TEST(CitedRender, DocumentPassesOverEntriesWithoutRecord) {
  const std::vector<style::Record> records{{"W1", Fields{{"type", "book"}, {"title", "Gardens"}}}};
  // The number in an entry is an index into records. With one record only 0 is valid, so 7 and 9
  // are passed over. Unlike in render_groups_located, the second group still prints what it has,
  // and the group left with nothing gives an empty text, not a missing value.
  const std::vector<std::vector<style::GroupEntry>> groups{{{7, std::nullopt}}, {{0, std::nullopt}, {9, std::nullopt}}};
  auto document = style::render_document_located(records, groups, "apa", archive());
  ASSERT_TRUE(document) << document.error().text;
  EXPECT_EQ(document->citations, (std::vector<std::string>{"", "(Gardens)"}));
  EXPECT_EQ(document->citations_html, (std::vector<std::string>{"", "(Gardens)"}));
}

TEST(CitedNoteStyle, IndependentNoteStylesOfTheArchive) {
  EXPECT_TRUE(style::is_note_style("chicago-notes"));
  EXPECT_FALSE(style::is_note_style("apa"));
  EXPECT_FALSE(style::is_note_style("no-such-style"));
  EXPECT_FALSE(style::is_note_style("Chicago-notes"));
  // Outside the offered table, but in the archive.
  EXPECT_TRUE(style::is_note_style("my-notes", archive()));
  // This style has the note class and a citation of its own, but its parent link makes it
  // dependent, and that alone must turn the answer to false.
  const csl::StyleOverlay dependent(
      csl::builtin(), {{"chicago-notes", test_style("note", NOTES, "",
                                                    R"(<link href="x" rel="independent-parent"/>)")}});
  EXPECT_FALSE(style::is_note_style("chicago-notes", dependent));
}
