// Duplicate and citation style commands, through the headless driver.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "commands/reading.hpp"
#include "driver.hpp"
#include "live_driver.hpp"
#include "vexo_cite/attach.hpp"

using vexo_cite::Json;
using vexo_cite::Kind;

namespace {
// Runs the duplicate and citation commands against works that the tests write straight into the
// library's log. Most calls go through short driver runs, each a new process that opens the
// library first, so a merge or split seen in a later run must have come from disk. Two tests
// instead keep one process going through a series of changes and compare its list with a fresh
// process's, which exposes stale kept results. The style tests check the list of styles and how
// formatted entries are joined into text and HTML.
Json err(const std::string& text) { return Json{{"err", text}}; }
// The given name is fixed, so two authors made here differ by family name alone.
Json author(const char* family) { return Json::array({{{"family", family}, {"given", "A."}}}); }
}  // namespace

class Duplicates : public DefaultLibraryHome {
 protected:
  void seed_pairs() {
    // The S pairs share a DOI, and the W pairs have no DOI but agree in title, year and author,
    // with W1a and W1b differing in the case of one letter. S2a and S2b have no title. Seeding
    // order differs from the expected order of the answer, so a list in log order would fail.
    seed("S1a", {{"title", "Zeta rays"}, {"DOI", "10.1000/one"}});
    seed("S1b", {{"title", "Zeta rays"}, {"DOI", "10.1000/one"}});
    seed("S2a", {{"DOI", "10.1000/two"}, {"type", "book"}});
    seed("S2b", {{"DOI", "10.1000/two"}, {"type", "book"}});
    seed("W1a", {{"title", "apple orchards of the valley"}, {"author", author("Smith")}, {"issued", {{"date-parts", {{2001}}}}}});
    seed("W1b", {{"title", "Apple orchards of the valley"}, {"author", author("Smith")}, {"issued", {{"date-parts", {{2001}}}}}});
    seed("W2a", {{"title", "Banana farms in the tropics"}, {"author", author("Jones")}, {"issued", {{"date-parts", {{2002}}}}}});
    seed("W2b", {{"title", "Banana farms in the tropics"}, {"author", author("Jones")}, {"issued", {{"date-parts", {{2002}}}}}});
  }
  // Each log line holding `line_mark` gets `to` for `from`; a changed log
  // is put back as a new file under its name, as another program would.
  void rewrite_logs(const std::string& line_mark, const std::string& from, const std::string& to) {
    // Makes the helper fail when nothing matched, since a test would otherwise pass without any
    // change to the log.
    bool rewritten = false;
    for (const auto& item : std::filesystem::directory_iterator(default_library() / "log")) {
      if (item.path().extension() != ".jsonl") continue;
      std::ifstream in(item.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {}), out;
      std::istringstream lines(bytes);
      for (std::string line; std::getline(lines, line);) {
        // Replaces the first occurrence in a matching line; lines without the mark pass through as
        // they are.
        if (line.find(line_mark) != std::string::npos)
          if (const std::size_t at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
        out += line + '\n';
      }
      // An unchanged log keeps its file, so just the logs that really differ get a new one.
      if (out == bytes) continue;
      // The name has no ".jsonl" extension, so the loop skips this file should the directory
      // listing return it. It lies in the same folder, which lets the rename replace the log in
      // one step.
      const auto beside = item.path().parent_path() / ".beside";
      std::ofstream(beside, std::ios::binary) << out;
      std::filesystem::rename(beside, item.path());
      rewritten = true;
    }
    EXPECT_TRUE(rewritten) << line_mark;
  }
  static std::vector<std::pair<std::string, std::string>> pairs_of(const Json& answer) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Keeps the answer's order of rows and of the two sides. The answer must hold "ok", so this is
    // not for error answers.
    for (const auto& row : answer["ok"]) pairs.emplace_back(row["a"]["id"], row["b"]["id"]);
    return pairs;
  }
};

TEST_F(Duplicates, EmptyLibraryHasNothingToMerge) {
  const auto before = snapshot(default_library());
  auto answers = after_opening({call("list_duplicates"), call("merge_duplicates", {{"pairs", Json::array()}}),
                                call("merge_duplicates", {{"pairs", Json::parse(R"j([["A","B"]])j")}}),
                                call("keep_separate", {{"a", "A"}, {"b", "B"}}), call("split_merge", {{"a", "A"}, {"b", "B"}})});
  // Unknown ids are no error: the merges count 0 and the other two commands answer false.
  EXPECT_EQ(answers, (std::vector<Json>{Json{{"ok", Json::array()}}, Json{{"ok", 0}}, Json{{"ok", 0}}, Json{{"ok", false}},
                                        Json{{"ok", false}}}));
  // Opening the library and all five commands must leave each file's bytes as they were.
  EXPECT_EQ(snapshot(default_library()), before);
}

TEST_F(Duplicates, StrongPairsFirstThenByTitle) {
  seed_pairs();
  // S1a gets a tag and a PDF so that the zero and empty values checked below mean something: the
  // row shows none of them although the work has both.
  seed(Kind::collection, "C1", {{"name", "c"}, {"kind", "tag"}});
  seed(Kind::membership, "M1", {{"collection", "C1"}, {"work", "S1a"}});
  { std::ofstream(root / "f.pdf") << "pdf"; }
  ASSERT_TRUE(vexo_cite::attach::attach(library, "S1a", root / "f.pdf", scrivela::now_ms()));
  auto answers = after_opening({call("list_duplicates")});
  ASSERT_EQ(answers.size(), 1u);
  // Both DOI pairs lead, the one without a title ahead of "Zeta rays". The weaker pairs follow
  // with apple before banana.
  EXPECT_EQ(pairs_of(answers[0]), (std::vector<std::pair<std::string, std::string>>{
                                      {"S2a", "S2b"}, {"S1a", "S1b"}, {"W1a", "W1b"}, {"W2a", "W2b"}}));
  const Json& rows = answers[0]["ok"];
  EXPECT_EQ(rows[0]["strong"], true);
  EXPECT_EQ(rows[2]["strong"], false);
  // The titles of S1a and S1b match too, yet the DOI is the one piece of evidence given.
  EXPECT_EQ(rows[1]["evidence"], Json::array({"doi"}));
  EXPECT_EQ(rows[1]["a"]["attachments"], 0);
  EXPECT_EQ(rows[1]["a"]["has_pdf"], false);
  EXPECT_EQ(rows[1]["a"]["collections"], Json::array());
  for (const auto& row : rows)
    for (const auto& kind : row["evidence"])
      EXPECT_TRUE(kind == "doi" || kind == "title-year-author" || kind == "title-author" || kind == "title-near") << kind;
}

TEST_F(Duplicates, MergeKeepApartAndSplit) {
  seed_pairs();
  seed("Lone", {{"title", "Nothing like the others"}});
  auto answers = after_opening({call("list_duplicates"),
                                call("merge_duplicates", {{"pairs", Json::parse(R"j([["S1b","S1a"],["S1a","S1b"],["Lone","S2a"]])j")}}),
                                call("merge_duplicates", {{"pairs", Json::parse(R"j([["S1a","S1b"]])j")}}), call("list_works")});
  ASSERT_EQ(answers.size(), 4u);
  // Three pairs were sent and one counts: the second names the first pair in reverse, and Lone
  // with S2a is not a proposed pair.
  EXPECT_EQ(answers[1], Json({{"ok", 1}}));
  // Merging the same two works again changes nothing, so the count is 0.
  EXPECT_EQ(answers[2], Json({{"ok", 0}}));
  auto ids = row_ids(answers[3]);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "S1a"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "S1b"), 0);

  // Taken after the merge, so the comparison below covers just the two refused commands: Lone and
  // W1a were not proposed as duplicates, and Lone and W2a were not merged.
  const auto before = log_lines();
  answers = after_opening({call("keep_separate", {{"a", "Lone"}, {"b", "W1a"}}),
                           call("split_merge", {{"a", "Lone"}, {"b", "W2a"}})});
  EXPECT_EQ(answers, (std::vector<Json>{Json{{"ok", false}}, Json{{"ok", false}}}));
  EXPECT_EQ(log_lines(), before);

  answers = after_opening({call("keep_separate", {{"a", "W1b"}, {"b", "W1a"}}), call("list_duplicates")});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Json({{"ok", true}}));
  // The ids were given in reverse and still matched the W1 pair, which is now gone. The S1 pair is
  // missing because its works are merged.
  EXPECT_EQ(pairs_of(answers[1]), (std::vector<std::pair<std::string, std::string>>{{"S2a", "S2b"}, {"W2a", "W2b"}}));

  // The merge made above is undone by a split of its two works.
  answers = after_opening({call("split_merge", {{"a", "S1a"}, {"b", "S1b"}}), call("list_works")});
  EXPECT_EQ(answers[0], Json({{"ok", true}}));
  ids = row_ids(answers[1]);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "S1b"), 1);
}

// The proposals a process keeps follow each change it makes, and its last
// answer is a fresh process's, byte for byte.
TEST_F(Duplicates, KeptProposalsFollowEachChange) {
  seed_pairs();
  const std::vector<std::string> calls = {
      call("list_duplicates"),
      call("create_work", {{"fields", {{"title", "Apple orchards of the valleys"}, {"author", author("Smith")}}}}),
      call("list_duplicates"),
      call("set_trashed", {{"id", "W2b"}, {"trashed", true}}),
      call("list_duplicates"),
      call("set_read", {{"id", "W1a"}, {"read", true}}),
      call("list_duplicates"),
  };
  const auto lines = run_lines([&] {
    std::vector<std::string> input{open_default()};
    input.insert(input.end(), calls.begin(), calls.end());
    return input;
  }());
  ASSERT_EQ(lines.size(), calls.size() + 1);
  const std::string made = Json::parse(lines[2])["ok"]["id"];
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs before = {{"S2a", "S2b"}, {"S1a", "S1b"}, {"W1a", "W1b"}, {"W2a", "W2b"}};
  EXPECT_EQ(pairs_of(Json::parse(lines[1])), before);
  // The new work is a near title of both apple works, under their first author.
  Pairs with_new = {{"S2a", "S2b"}, {"S1a", "S1b"}};
  // A row puts the smaller id first, and the new id is unknown until the driver answers, so each
  // expected pair is ordered here.
  for (const std::string old : {"W1a", "W1b"}) with_new.emplace_back(std::min(old, made), std::max(old, made));
  const Pairs listed = pairs_of(Json::parse(lines[3]));
  // The four seeded pairs plus the new work with each apple work make 6. The size check also
  // covers the banana pair, which `with_new` leaves out.
  EXPECT_EQ(listed.size(), 6u);
  for (const auto& pair : with_new) EXPECT_NE(std::find(listed.begin(), listed.end(), pair), listed.end());
  const Pairs after_trash = pairs_of(Json::parse(lines[5]));
  // Trashing W2b takes away its one pair, 6 - 1 = 5.
  EXPECT_EQ(after_trash.size(), 5u);
  EXPECT_EQ(std::find(after_trash.begin(), after_trash.end(), std::pair<std::string, std::string>("W2a", "W2b")),
            after_trash.end());
  EXPECT_EQ(pairs_of(Json::parse(lines[7])), after_trash);  // a read mark changes no proposal
  EXPECT_EQ(lines[7], run_lines({open_default(), call("list_duplicates")}).at(1));
}

// The rows a process keeps are made again wherever a change reached their
// works, a merged-away member's change included: after each change, by this
// process or another, the answer is a fresh process's, byte for byte.
TEST_F(Duplicates, KeptRowsFollowEveryChangeOfTheirWorks) {
  // W1 and W2 share a DOI and W3 has a near title, so a merge, the trash and a split all touch the
  // same group. W4 and W5 form a second group for the changes made from outside the kept process.
  seed("W1", {{"title", "Apple orchards of the valley"}, {"author", author("Smith")}, {"DOI", "10.1000/apple"}});
  seed("W2", {{"title", "Apple orchards of the valley"}, {"author", author("Smith")}, {"DOI", "10.1000/apple"}});
  seed("W3", {{"title", "Apple orchards of the valleys"}, {"author", author("Smith")}});
  seed("W4", {{"title", "Pear trees"}, {"DOI", "10.1000/pear"}});
  seed("W5", {{"title", "Pear trees"}, {"DOI", "10.1000/pear"}});
  // Stays alive through all the changes, while `run_lines` starts a new process on the same home
  // for each comparison.
  LiveDriver kept(env);
  kept.send(open_default());
  ASSERT_TRUE(Json::parse(kept.answer()).contains("ok"));
  const auto command = [&](const std::string& line) {
    // The closure copies `line`, because the string passed in is gone by the time the change runs,
    // and refers to `kept`, which outlives the table. Reading the answer at once keeps later
    // answers matched to their calls.
    return [&kept, line] {
      kept.send(line);
      EXPECT_TRUE(Json::parse(kept.answer()).contains("ok")) << line;
    };
  };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The order matters: the change to W2 tests a merged-away member only after the merge, and the
  // split needs that merge to undo. "Pear trees" and "Plum trees" are both 10 bytes, so the
  // rewritten log has neither new stamps nor a new length to give it away.
  const std::vector<Change> changes = {
      {"nothing", [] {}},
      {"a read mark", command(call("set_read", {{"id", "W3"}, {"read", true}}))},
      {"a favourite", command(call("set_favourite", {{"id", "W5"}, {"favourite", true}}))},
      {"another process's change of one work", [&] { seed("W4", {{"type", "report"}}); }},
      {"a log rewritten under the same stamps", [&] { rewrite_logs("\"W5\"", "Pear trees", "Plum trees"); }},
      {"a merge", command(call("merge_duplicates", {{"pairs", Json::array({Json::array({"W1", "W2"})})}}))},
      {"another process's change of the merged-away member", [&] { seed("W2", {{"type", "book"}}); }},
      {"the trash", command(call("set_trashed", {{"id", "W3"}, {"trashed", true}}))},
      {"back from the trash", command(call("set_trashed", {{"id", "W3"}, {"trashed", false}}))},
      {"a new near title", command(call("create_work", {{"fields", {{"title", "Apple orchards in the valley"},
                                                                    {"author", author("Smith")}}}}))},
      {"kept apart", command(call("keep_separate", {{"a", "W1"}, {"b", "W3"}}))},
      {"a split", command(call("split_merge", {{"a", "W1"}, {"b", "W2"}}))},
  };
  for (const Change& change : changes) {
    change.make();
    kept.send(call("list_duplicates"));
    const std::string answer = kept.answer();
    // Guards the comparison below against two equally empty lists.
    EXPECT_GE(Json::parse(answer)["ok"].size(), 1u) << change.what;
    // Stops at the first difference, since the later changes build on this state.
    ASSERT_EQ(answer, run_lines({open_default(), call("list_duplicates")}).at(1)) << "after " << change.what;
  }
}

class Styles : public DefaultLibraryHome {};

TEST_F(Styles, OfferedStylesWithOrWithoutALibrary) {
  // No library is opened first, so the list must not depend on one.
  auto lines = run_lines({call("list_styles")});
  ASSERT_EQ(lines.size(), 1u);
  const Json styles = Json::parse(lines[0])["ok"];
  ASSERT_EQ(styles.size(), 30u);
  // Compares the raw line and not parsed JSON, which also fixes the order of the keys, "id" before
  // "name".
  EXPECT_TRUE(lines[0].starts_with(R"({"ok":[{"id":"apa","name":"APA 7th edition"},{")")) << lines[0];
  EXPECT_EQ(styles[29], (Json{{"id", "turabian-author-date"}, {"name", "Turabian (author-date)"}}));
}

TEST_F(Styles, FormatCitations) {
  seed("W1", {{"title", "First work"}, {"type", "book"}, {"author", author("Adams")}, {"issued", {{"date-parts", {{2001}}}}}});
  seed("W2", {{"title", "Second work"}, {"type", "book"}, {"author", author("Baker")}, {"issued", {{"date-parts", {{2002}}}}}});
  // Marked as deleted, yet the calls below still expect it to be formatted.
  seed("W3", {{"title", "Third work"}, {"type", "book"}, {"author", author("Clark")}, {"issued", {{"date-parts", {{2003}}}}},
              {"deleted", true}});
  // The same arguments get a different error once a library is open, so the check for an open
  // library comes before the one for an empty list.
  EXPECT_EQ(one("format_citations", {{"ids", Json::array()}, {"style", "apa"}}), R"({"err":"No library is open"})");
  auto answers = after_opening({call("format_citations", {{"ids", Json::array()}, {"style", "apa"}}),
                                call("format_citations", {{"ids", {"W1", "NOPE"}}, {"style", "apa"}}),
                                call("format_citations", {{"ids", {"W1"}}, {"style", "APA"}}),
                                call("format_citations", {{"ids", {"W3"}}, {"style", "apa"}}),
                                call("format_citations", {{"ids", {"W3", "W1", "W2"}}, {"style", "apa"}})});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], err("Choose at least one reference to cite"));
  // One unknown id refuses the whole request, although W1 exists.
  EXPECT_EQ(answers[1], err("No record NOPE"));
  // Style ids are matched with their case: "apa" is found and "APA" is not.
  EXPECT_EQ(answers[2], err("No citation style \"APA\""));
  ASSERT_TRUE(answers[3].contains("ok")) << answers[3];
  const Json& one_work = answers[3]["ok"];
  ASSERT_EQ(one_work["entries"].size(), 1u);
  EXPECT_EQ(one_work["text"], one_work["entries"][0]["text"]);
  EXPECT_EQ(one_work["html"], "<p>" + one_work["entries"][0]["html"].get<std::string>() + "</p>");
  EXPECT_NE(one_work["entries"][0]["text"].get<std::string>().find("Clark"), std::string::npos);

  const Json& three = answers[4]["ok"];
  ASSERT_EQ(three["entries"].size(), 3u);
  const std::string text = three["text"], html = three["html"];
  // Three entries are joined by two line breaks, and the next check rules out one at the end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.back(), '\n');
  std::string expected_html;
  // Builds the expected HTML from the entries in the order answered: a paragraph for each, with a
  // line break between them and none after the last.
  for (const auto& entry : three["entries"]) {
    if (!expected_html.empty()) expected_html += '\n';
    expected_html += "<p>" + entry["html"].get<std::string>() + "</p>";
  }
  EXPECT_EQ(html, expected_html);
  // W3 was asked for first, so W1 in front shows that the order is not the request's.
  EXPECT_EQ(three["entries"][0]["id"], "W1");  // the bibliography's own order
}
