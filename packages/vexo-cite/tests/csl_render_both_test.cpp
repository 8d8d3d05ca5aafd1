// The one-run rendering (`csl::render_both`) against the earlier one run
// per format (`csl::render`), over a few hundred varied works in every
// offered style. The plain text must be the same byte for byte; the HTML too,
// except where the earlier HTML disagreed with its own plain text (another
// year suffix, title casing that stopped at a quote) and the new one agrees.
//
// VEXO_CSL_COMPARE_WORKS sets the number of works (the default keeps the
// sanitizer build quick); VEXO_CSL_COMPARE_STYLES names styles to compare
// instead of a fixed slice of them ("all" for all 30).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "html_text.hpp"
#include "vexo_cite/csl.hpp"
#include "vexo_cite/style.hpp"

using namespace vexo_cite;

namespace {

// Works of many shapes: shared authors and author-years (disambiguation,
// year suffixes), titles with "&", quotes, markup and "<" anywhere,
// including first, names of every form, missing dates and titles.
std::vector<style::Record> varied_works(std::size_t count) {
  static constexpr std::array families{"Smith", "Adams", "Ng", "Okafor", "Müller", "van der Berg", "O'Brien",
                                       "García Márquez", "Łukasiewicz", "Amp"};
  static constexpr std::array givens{"Ann", "A.", "Bo", "Chidi", "Jürgen", "Maria José", "Anne-Marie", "Li"};
  static constexpr std::array titles{
      "gardens of the north",
      "& other stories",
      "\"Quoted\" beginnings and ends",
      "The \"best\" practice in \"modern\" labs",
      "<i>Italic</i> Matters: a study",
      "Less than < more than >",
      "Rock & roll & the <b>Bold</b> ones",
      "Über die Natur der Dinge",
      "A tale of two 'cities'",
      "Zebras, lions, and tigers",
      "on the use of , commas ,. everywhere",
      "Q&A: \"when\" & <why>",
      "Networks, signals and noise",
  };
  static constexpr std::array containers{"Journal of Things & Stuff", "Nature", "The \"Review\"", "Annals <Q>"};
  static constexpr std::array types{"article-journal", "book", "chapter", "paper-conference", "report", "thesis",
                                    "webpage", "article-newspaper"};
  std::mt19937 random(20261217);
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  std::vector<style::Record> records;
  for (std::size_t i = 0; i < count; ++i) {
    Json authors = Json::array();
    for (std::size_t a = 0, n = 1 + random() % 3; a < n; ++a) {
      if (random() % 13 == 0) {
        authors.push_back({{"literal", "Committee & Co"}});
      } else {
        authors.push_back({{"family", pick(families)}, {"given", pick(givens)}});
      }
    }
    Json fields = {{"type", pick(types)}, {"author", authors}};
    if (random() % 17 != 0) fields["title"] = pick(titles);
    if (random() % 11 != 0) fields["issued"] = {{"date-parts", {{2014 + static_cast<int>(random() % 4)}}}};
    if (random() % 2 == 0) fields["container-title"] = pick(containers);
    if (random() % 3 == 0) fields["page"] = std::to_string(1 + random() % 50) + "-" + std::to_string(60 + random() % 9);
    if (random() % 4 == 0) fields["publisher"] = "Press & Sons";
    if (random() % 5 == 0) fields["editor"] = Json::array({{{"family", pick(families)}, {"given", pick(givens)}}});
    if (random() % 6 == 0) fields["DOI"] = "10.1000/x<" + std::to_string(i) + ">";
    if (random() % 9 == 0) fields["volume"] = std::to_string(1 + random() % 30);
    records.push_back({"W" + std::to_string(1000 + i), fields.get<Fields>()});
  }
  return records;
}

// One single-work citation per work (the formatting of chosen works), and
// a document's groups: several works per citation, works cited again,
// locators with "&" in them.
std::vector<csl::Request> single_requests(std::size_t count, bool note) {
  std::vector<csl::Request> requests;
  for (std::size_t k = 0; k < count; ++k) {
    requests.push_back({{csl::Cite{k, std::nullopt}}, note ? std::optional<int>(k + 1) : std::nullopt});
  }
  return requests;
}

std::vector<csl::Request> document_requests(std::size_t count, bool note, bool escaped_locators) {
  std::vector<csl::Request> requests;
  std::mt19937 random(7);
  for (std::size_t g = 0; g < count / 2; ++g) {
    csl::Request request;
    for (std::size_t n = 1 + random() % 3; n > 0; --n) {
      csl::Cite cite{random() % count, std::nullopt};
      if (random() % 3 == 0) {
        static constexpr std::array tails{"", "-9", " n.\"b\"", "<3>"};
        std::string locator = std::to_string(random() % 90) + tails[random() % tails.size()];
        cite.locator = csl::Locator{random() % 4 ? "page" : "chapter", locator, style::escape(locator)};
        if (escaped_locators) cite.locator->text = cite.locator->html;
      }
      request.cites.push_back(std::move(cite));
    }
    if (note) request.note_number = static_cast<int>(g + 1);
    requests.push_back(std::move(request));
  }
  return requests;
}

std::size_t works_count() {
  const char* asked = std::getenv("VEXO_CSL_COMPARE_WORKS");
  return asked ? static_cast<std::size_t>(std::strtoul(asked, nullptr, 10)) : 60;
}

// Every style is compared in the full run; the sanitizer build compares a
// fixed slice that holds each kind: author-date, numeric, note, and the
// styles the faults were seen in.
std::vector<std::string> styles_compared() {
  std::vector<std::string> styles;
  const char* asked = std::getenv("VEXO_CSL_COMPARE_STYLES");
  if (asked && std::string_view(asked) == "all") {
    for (const auto& row : style::OFFERED) styles.emplace_back(row.id);
  } else if (asked) {
    std::stringstream list(asked);
    for (std::string id; std::getline(list, id, ',');) styles.push_back(id);
  } else {
    styles = {"apa", "chicago-notes", "chicago-author-date", "ieee", "modern-language-association",
              "nlm-citation-sequence-superscript"};
  }
  return styles;
}

struct Tally {
  std::size_t same = 0;
  std::size_t mended = 0;
};

// The new HTML is the old one, or the old one disagreed with the text and the
// new one agrees.
void compare_html(const std::string& what, const std::string& text, const std::string& old_html,
                  const std::string& new_html, Tally& tally) {
  if (old_html == new_html) {
    ++tally.same;
    return;
  }
  EXPECT_EQ(test::html_as_text(new_html), text) << what << "\n old html: " << old_html << "\n new html: " << new_html;
  EXPECT_NE(test::html_as_text(old_html), text) << what << "\n old html: " << old_html << "\n new html: " << new_html;
  ++tally.mended;
}

std::map<std::string, const csl::Entry*> by_id(const std::vector<csl::Entry>& entries) {
  std::map<std::string, const csl::Entry*> map;
  for (const auto& entry : entries) map.emplace(entry.id, &entry);
  return map;
}

std::string entry_html(const csl::Entry& entry) { return style::render_bibliography_item(entry, csl::Format::Html); }
std::string entry_text(const csl::Entry& entry) { return style::render_bibliography_item(entry, csl::Format::Text); }

void compare_renderings(const std::string& style_id, const std::vector<style::Record>& records, bool document,
                   Tally& tally) {
  auto style = csl::find_style(csl::builtin(), style_id);
  ASSERT_TRUE(style) << style_id;
  auto raw = style::csl_items(records, false);
  auto escaped = style::csl_items(records, true);
  ASSERT_TRUE(raw && escaped);
  bool note = style->info.note;
  auto requests = document ? document_requests(records.size(), note, false) : single_requests(records.size(), note);
  auto old_requests_html =
      document ? document_requests(records.size(), note, true) : single_requests(records.size(), note);

  auto old_text = csl::render(*style, *raw, requests, csl::Format::Text);
  auto old_html = csl::render(*style, *escaped, old_requests_html, csl::Format::Html);
  auto both = csl::render_both(*style, *raw, *escaped, requests, document);
  ASSERT_TRUE(old_text && old_html && both) << style_id;
  std::string where = style_id + (document ? " (document)" : " (works)");

  EXPECT_EQ(both->text.citations, old_text->citations) << where;
  ASSERT_EQ(both->text.bibliography.has_value(), old_text->bibliography.has_value()) << where;
  if (document) {
    ASSERT_EQ(both->html.citations.size(), old_html->citations.size()) << where;
    for (std::size_t c = 0; c < both->html.citations.size(); ++c) {
      compare_html(where + " citation " + std::to_string(c), old_text->citations[c], old_html->citations[c],
                   both->html.citations[c], tally);
    }
  }
  if (!old_text->bibliography) return;
  const auto& text_entries = *both->text.bibliography;
  ASSERT_EQ(text_entries.size(), old_text->bibliography->size()) << where;
  for (std::size_t e = 0; e < text_entries.size(); ++e) {
    EXPECT_EQ(text_entries[e].id, old_text->bibliography->at(e).id) << where;
    EXPECT_EQ(entry_text(text_entries[e]), entry_text(old_text->bibliography->at(e))) << where;
  }
  ASSERT_TRUE(both->html.bibliography && old_html->bibliography) << where;
  auto new_by_id = by_id(*both->html.bibliography);
  auto old_by_id = by_id(*old_html->bibliography);
  ASSERT_EQ(new_by_id.size(), old_by_id.size()) << where;
  for (const auto& entry : text_entries) {
    ASSERT_TRUE(new_by_id.contains(entry.id) && old_by_id.contains(entry.id)) << where << " " << entry.id;
    compare_html(where + " entry " + entry.id, entry_text(entry), entry_html(*old_by_id[entry.id]),
                 entry_html(*new_by_id[entry.id]), tally);
  }
}

}  // namespace

TEST(CslRenderBoth, OneRunAgreesWithOneRunPerFormat) {
  auto records = varied_works(works_count());
  for (const auto& style_id : styles_compared()) {
    Tally tally;
    compare_renderings(style_id, records, false, tally);
    compare_renderings(style_id, records, true, tally);
    std::printf("%s: %zu HTML texts the same, %zu mended\n", style_id.c_str(), tally.same, tally.mended);
  }
}
