// The processor made ready ahead of time renders exactly what a cold one does.
#include <gtest/gtest.h>

#include "vexo_cite/csl.hpp"
#include "vexo_cite/style.hpp"

using namespace vexo_cite;

namespace {

style::Record work(std::string id, Json fields) { return {std::move(id), fields.get<Fields>()}; }

// Shaped like the warm-up's own sample works: one author and year, so that a
// sample left behind in the engine would show as a year suffix.
std::vector<style::Record> records() {
  return {work("B1", {{"type", "book"},
                      {"title", "A sample book"},
                      {"author", {{{"family", "Sample"}, {"given", "Ann"}}}},
                      {"issued", {{"date-parts", {{2001}}}}},
                      {"publisher", "Press"}}),
          work("B2", {{"type", "article-journal"},
                      {"title", "Another paper"},
                      {"author", {{{"family", "Other"}, {"given", "Bo"}}}},
                      {"issued", {{"date-parts", {{2001, 2}}}}},
                      {"container-title", "Journal"}})};
}

}  // namespace

TEST(CslWarmUp, RendersAsAColdProcessorDoes) {
  const std::vector<std::string> styles{"apa", "chicago-notes", "ieee"};
  std::vector<std::vector<style::StyledReference>> cold;
  for (const auto& name : styles) {
    auto rows = style::format_records(records(), name);
    ASSERT_TRUE(rows) << name << ": " << rows.error().text;
    cold.push_back(*rows);
  }
  ASSERT_EQ(cold[0].size(), 2u);
  EXPECT_EQ(cold[0][1].in_text, "(Sample, 2001)");

  // Names that are no independent style are passed over, not fatal.
  std::vector<std::string> asked = styles;
  asked.push_back("no-such-style");
  auto warmed = csl::warm_up(csl::builtin(), asked);
  // Asked while the warm-up may still run, then after it is done.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t s = 0; s < styles.size(); ++s) {
      auto rows = style::format_records(records(), styles[s]);
      ASSERT_TRUE(rows) << styles[s] << ": " << rows.error().text;
      ASSERT_EQ(rows->size(), cold[s].size()) << styles[s];
      for (std::size_t r = 0; r < rows->size(); ++r) {
        EXPECT_EQ((*rows)[r].id, cold[s][r].id) << styles[s];
        EXPECT_EQ((*rows)[r].text, cold[s][r].text) << styles[s];
        EXPECT_EQ((*rows)[r].html, cold[s][r].html) << styles[s];
        EXPECT_EQ((*rows)[r].in_text, cold[s][r].in_text) << styles[s];
      }
    }
    warmed.wait();
  }
}

TEST(CslWarmUp, ReadyWithAnArchiveOfOwnStyles) {
  // A dependent style cannot be made ready; the warm-up finishes all the same.
  csl::StyleOverlay archive(csl::builtin(), {{"child", R"(<?xml version="1.0" encoding="utf-8"?>
<style xmlns="http://purl.org/net/xbiblio/csl" class="in-text" version="1.0">
  <info><title>Child</title><id>child</id>
    <link href="http://www.zotero.org/styles/apa" rel="independent-parent"/></info>
</style>)"}});
  csl::warm_up(archive, {"child", "apa"}).wait();
  auto rows = style::format_records(records(), "apa", archive);
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(rows->size(), 2u);
}
