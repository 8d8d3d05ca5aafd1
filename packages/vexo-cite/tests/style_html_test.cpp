// The HTML of a work says what its plain text says: the same year suffix,
// disambiguation and place in the order, and the same title casing, whatever
// characters the data holds. Checked by reading the HTML with its tags and
// entities removed.
#include <gtest/gtest.h>

#include "html_text.hpp"
#include "vexo_cite/cited.hpp"
#include "vexo_cite/style.hpp"

using namespace vexo_cite;

namespace {

style::Record work(std::string id, std::string title, std::string family = "Amp", int year = 2016) {
  Json fields = {{"type", "book"},
                 {"title", std::move(title)},
                 {"publisher", "Pub"},
                 {"author", {{{"family", std::move(family)}, {"given", "Ann"}}}},
                 {"issued", {{"date-parts", {{year}}}}}};
  return {std::move(id), fields.get<Fields>()};
}

// Two works of one author and year whose titles sort apart only by their
// first character: "&", a quote or markup, against a letter.
struct Shape {
  std::string_view name;
  std::vector<style::Record> records;
};
std::vector<Shape> same_author_year_shapes() {
  return {
      {"ampersand", {work("W1", "Zebra tales"), work("W2", "& other stories")}},
      {"quote", {work("W1", "Zebra tales"), work("W2", "\"Quoted\" stories")}},
      {"markup", {work("W1", "Zebra tales"), work("W2", "<i>Italic</i> stories")}},
      {"less than", {work("W1", "Zebra tales"), work("W2", "<3 stories")}},
  };
}

constexpr std::string_view FAULT_STYLES[] = {"apa",
                                             "harvard-cite-them-right",
                                             "chicago-author-date",
                                             "chicago-notes",
                                             "modern-language-association",
                                             "american-political-science-association",
                                             "american-sociological-association",
                                             "turabian-author-date"};

}  // namespace

TEST(StyleHtml, SameAuthorAndYearKeepOneYearSuffixInBothForms) {
  for (std::string_view style : FAULT_STYLES) {
    for (const auto& shape : same_author_year_shapes()) {
      auto rows = style::format_records(shape.records, style);
      ASSERT_TRUE(rows) << style << ": " << rows.error().text;
      ASSERT_EQ(rows->size(), 2u) << style;
      for (const auto& row : *rows) {
        EXPECT_EQ(test::html_as_text(row.html), row.text) << style << " / " << shape.name << "\n" << row.html;
      }
    }
  }
  // The shape seen first: the plain entry, the in-text citation and the
  // HTML all give "& other stories" the first suffix.
  auto rows = style::format_records(same_author_year_shapes()[0].records, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->at(0).text, "Amp, A. (2016a). & other stories. Pub.");
  EXPECT_EQ(rows->at(0).html, "Amp, A. (2016a). <i>&amp; other stories</i>. Pub.");
  EXPECT_EQ(rows->at(0).in_text, "(Amp, 2016a)");
  EXPECT_EQ(rows->at(1).html, "Amp, A. (2016b). <i>Zebra tales</i>. Pub.");
  EXPECT_EQ(rows->at(1).in_text, "(Amp, 2016b)");
}

TEST(StyleHtml, DocumentCitationsAgreeWithTheirText) {
  for (std::string_view style : FAULT_STYLES) {
    for (const auto& shape : same_author_year_shapes()) {
      // Each work cited alone, then both together with a locator.
      std::vector<std::vector<style::GroupEntry>> groups{
          {{0, std::nullopt}},
          {{1, std::nullopt}},
          {{0, std::nullopt}, {1, style::Located{"12", "page", "", ""}}}};
      auto document = style::render_document_located(shape.records, groups, style);
      ASSERT_TRUE(document) << style << ": " << document.error().text;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(test::html_as_text(document->citations_html[g]), document->citations[g])
            << style << " / " << shape.name << " group " << g << "\n" << document->citations_html[g];
      }
      for (const auto& entry : document->bibliography) {
        EXPECT_EQ(test::html_as_text(entry.html), entry.text) << style << " / " << shape.name << "\n" << entry.html;
      }
    }
  }
}

TEST(StyleHtml, TitleCasingGoesOnPastQuotes) {
  std::vector records{work("W1", "The \"best\" practice in \"modern\" labs", "Doe", 2020)};
  for (const auto& offered : style::OFFERED) {
    auto rows = style::format_records(records, offered.id);
    ASSERT_TRUE(rows) << offered.id << ": " << rows.error().text;
    ASSERT_EQ(rows->size(), 1u) << offered.id;
    EXPECT_EQ(test::html_as_text(rows->front().html), rows->front().text) << offered.id << "\n" << rows->front().html;
  }
  auto rows = style::format_records(records, "chicago-author-date");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_NE(rows->front().text.find("The “Best” Practice in “Modern” Labs"), std::string::npos) << rows->front().text;
  EXPECT_NE(rows->front().html.find("The “Best” Practice in “Modern” Labs"), std::string::npos) << rows->front().html;
}

TEST(StyleHtml, QuotesTheProcessorLeavesAloneAreStillEscaped) {
  // An unpaired quote is data shown as text, like "<" and "&".
  std::vector records{work("W1", "Five \" tall & <wide>", "Doe", 2020)};
  auto rows = style::format_records(records, "apa");
  ASSERT_TRUE(rows) << rows.error().text;
  const std::string& html = rows->front().html;
  EXPECT_EQ(test::html_as_text(html), rows->front().text) << html;
  EXPECT_EQ(html.find("\" tall"), std::string::npos) << html;
  EXPECT_NE(html.find("&amp; &lt;wide&gt;"), std::string::npos) << html;
}

namespace {

// The HTML with the escaped forms of the data's tags taken out exactly as
// the data wrote them (so a recased tag stays behind), then read as text.
std::string html_without_escaped_tags(std::string html) {
  for (std::string_view tag : {"&lt;i&gt;", "&lt;/i&gt;", "&lt;sup&gt;", "&lt;/sup&gt;",
                               "&lt;span class=&quot;nocase&quot;&gt;", "&lt;/span&gt;"}) {
    for (std::size_t at; (at = html.find(tag)) != std::string::npos;) html.erase(at, tag.size());
  }
  return test::html_as_text(html);
}

}  // namespace

TEST(StyleHtml, EscapedMarkupIsNeverRecased) {
  struct Case {
    std::string_view title;
    std::string_view escaped;  // as the HTML must show it
    std::string_view cased;    // the words a title-casing style gives
  };
  const Case cases[] = {
      {"<i>Homo sapiens</i> in the <span class=\"nocase\">iPhone</span> era",
       "&lt;i&gt;Homo Sapiens&lt;/i&gt; in the &lt;span class=&quot;nocase&quot;&gt;iPhone&lt;/span&gt; Era",
       "Homo Sapiens in the iPhone Era"},
      {"Energy as mc<sup>2</sup> in the lab", "Energy as Mc&lt;sup&gt;2&lt;/sup&gt; in the Lab",
       "Energy as Mc2 in the Lab"},
      {"Why <span class=\"nocase\">eBay and pH</span> matter", "Why &lt;span class=&quot;nocase&quot;&gt;eBay and pH&lt;/span&gt; Matter",
       "Why eBay and pH Matter"},
  };
  std::size_t title_casing = 0;
  for (const auto& offered : style::OFFERED) {
    for (const auto& c : cases) {
      std::vector records{work("W1", std::string(c.title), "Doe", 2020)};
      auto rows = style::format_records(records, offered.id);
      ASSERT_TRUE(rows) << offered.id << ": " << rows.error().text;
      ASSERT_EQ(rows->size(), 1u) << offered.id;
      const auto& row = rows->front();
      // Every style: the HTML says what the text says, tags aside, and shows
      // each tag in its own letters.
      EXPECT_EQ(html_without_escaped_tags(row.html), row.text) << offered.id << "\n" << row.html;
      EXPECT_EQ(row.html.find("&lt;/I&gt;"), std::string::npos) << offered.id << "\n" << row.html;
      EXPECT_EQ(row.html.find("&lt;/Sup&gt;"), std::string::npos) << offered.id << "\n" << row.html;
      EXPECT_EQ(row.html.find("&lt;/Span&gt;"), std::string::npos) << offered.id << "\n" << row.html;
      EXPECT_EQ(row.html.find("Class="), std::string::npos) << offered.id << "\n" << row.html;
      if (row.text.find(c.cased) != std::string::npos) {
        ++title_casing;
        EXPECT_NE(row.html.find(c.escaped), std::string::npos) << offered.id << "\n" << row.html;
      }
    }
  }
  // Nine of the offered styles title-case, each for all three titles.
  EXPECT_GE(title_casing, 9u * std::size(cases));
}
