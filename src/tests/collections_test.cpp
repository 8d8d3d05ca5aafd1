// Collection and tag commands, through the headless driver.
#include <gtest/gtest.h>

#include "commands/collections.hpp"
#include "driver.hpp"

using vexo_cite::Json;
using vexo_cite::Kind;

namespace {
// Answers are compared as whole objects, with either "ok" or "err" as the one key, so a stray
// extra key fails a test as surely as a wrong text.
Json err(const std::string& text) { return Json{{"err", text}}; }
const Json OK_NULL = Json{{"ok", nullptr}};
}  // namespace

TEST(ThemeColour, NamesThatPassAndNamesThatDoNot) {
  // These sit on the edges of the rule: one letter is enough, a hyphen may come last, and 32
  // characters is the longest name that passes.
  for (const std::string& good : std::vector<std::string>{"a", "teal-2", "z9-", std::string(32, 'a')})
    EXPECT_TRUE(scrivela::check_color(good)) << good;
  // Each name breaks one rule: 33 characters, empty, a capital, a leading digit, a leading hyphen,
  // an underscore, bytes outside ASCII, a space. The refusal quotes the name unchanged.
  for (const std::string& bad :
       std::vector<std::string>{std::string(33, 'a'), "", "Red", "2a", "-a", "a_b", "\xC3\xA9", "a b"})
    EXPECT_EQ(scrivela::check_color(bad).error(), "\"" + bad + "\" is not a theme colour name");
}

class Collections : public DefaultLibraryHome {
 protected:
  // The opening's own answer is not among those after_opening returns, so index 0 is the listing.
  // A refusal or no answer at all becomes an empty vector, which fails a comparison with expected
  // rows instead of throwing on a missing "ok".
  std::vector<Json> listing() {
    auto answers = after_opening({call("list_collections")});
    return answers.empty() || !answers[0].contains("ok") ? std::vector<Json>{} : answers[0]["ok"].get<std::vector<Json>>();
  }
};

TEST_F(Collections, CreateChecksNameThenKindThenColourBeforeTheLibrary) {
  // Several rows hold more than one fault, and the refusal shows which check runs first: a blank
  // name wins over the kind "x", and the kind "x" wins over the colour "Red". Kinds are compared
  // exactly, so " tag" is refused although names are trimmed.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"name", " "}, {"kind", "x"}}, "A collection needs a name"},
      {{{"name", "A"}, {"kind", "Tag"}}, "A collection's kind is \"collection\" or \"tag\", not \"Tag\""},
      {{{"name", "A"}, {"kind", " tag"}}, "A collection's kind is \"collection\" or \"tag\", not \" tag\""},
      {{{"name", "A"}, {"kind", "x"}, {"color", "Red"}}, "A collection's kind is \"collection\" or \"tag\", not \"x\""},
      {{{"name", "A"}, {"kind", "tag"}, {"color", "Red"}}, "\"Red\" is not a theme colour name"},
  };
  std::vector<std::string> input;
  for (const auto& [args, text] : cases) input.push_back(call("create_collection", args));
  // The same refusals must come with and without a library, which shows that the arguments are
  // checked first. Only the well-formed call below gets as far as "No library is open".
  auto answers = run(input);  // no library open
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], err(cases[i].second)) << cases[i].first;
  EXPECT_EQ(one("create_collection", {{"name", "A"}, {"kind", "tag"}}), R"({"err":"No library is open"})");
  // The log is compared around the second run, where a library is open and a refused creation
  // could have written something.
  const auto before = log_lines();
  answers = after_opening(input);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], err(cases[i].second)) << cases[i].first;
  EXPECT_EQ(log_lines(), before);
}

TEST_F(Collections, CreatedRowsAndColours) {
  // Unlike after_opening, run_lines keeps the opening's answer, so the created rows begin at index
  // 1.
  auto lines = run_lines({open_default(), call("create_collection", {{"name", "  Reading  "}, {"kind", "tag"}}),
                          call("create_collection", {{"name", "B"}, {"kind", "collection"}, {"color", nullptr}}),
                          call("create_collection", {{"name", "C"}, {"kind", "collection"}, {"color", "teal-2"}})});
  ASSERT_EQ(lines.size(), 4u);
  const std::string id = Json::parse(lines[1])["ok"]["id"].get<std::string>();
  // The raw line is compared to pin the key order and spacing too. The id is generated, so it is
  // cut out of the answer and spliced back into the expected text.
  EXPECT_EQ(lines[1], R"({"ok":{"id":")" + id + R"(","name":"Reading","count":0,"kind":"tag","color":null}})");
  EXPECT_EQ(Json::parse(lines[2])["ok"]["color"], nullptr);
  const std::string teal = Json::parse(lines[3])["ok"]["id"].get<std::string>();
  EXPECT_EQ(Json::parse(lines[3])["ok"]["color"], "teal-2");

  // The id comes from the earlier run, so these calls also show that the collection was stored and
  // is found again by a later opening.
  auto answers = after_opening({call("set_collection_color", {{"collection", teal}, {"color", nullptr}}),
                                call("set_collection_color", {{"collection", teal}, {"color", "Red"}}),
                                call("rename_collection", {{"collection", teal}, {"name", " \t"}}),
                                call("rename_collection", {{"collection", teal}, {"name", " Anew "}}),
                                call("list_collections")});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], OK_NULL);
  EXPECT_EQ(answers[1], err("\"Red\" is not a theme colour name"));
  EXPECT_EQ(answers[2], err("A collection needs a name"));
  EXPECT_EQ(answers[3], OK_NULL);
  // The rename moves "C" to the front as "Anew", ahead of "B". Row 0 is therefore the recoloured
  // collection, and its null colour shows that the refused "Red" changed nothing.
  std::vector<std::string> names;
  for (const auto& row : answers[4]["ok"]) names.push_back(row["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Anew", "B", "Reading"}));
  EXPECT_EQ(answers[4]["ok"][0]["color"], nullptr);
}

TEST_F(Collections, ChecksOfCollectionsAndWorks) {
  seed(Kind::collection, "CGONE", {{"name", "gone"}, {"kind", "tag"}, {"deleted", true}});
  seed(Kind::collection, "CLIVE", {{"name", "live"}, {"kind", "tag"}});
  seed("WT", {{"title", "t"}, {"deleted", true}});
  const auto before = log_lines();
  // A deleted collection is refused in the same words as an unknown one, while a trashed work and
  // an unknown work get different texts. The fifth call has both a deleted collection and a
  // trashed work, and the collection is the one reported. Removal from an unknown collection is no
  // error: it answers 0 and writes nothing.
  auto answers = after_opening({call("rename_collection", {{"collection", "CGONE"}, {"name", "x"}}),
                                call("delete_collection", {{"collection", "CGONE"}}),
                                call("set_collection_color", {{"collection", "NOPE"}, {"color", "red"}}),
                                call("add_to_collection", {{"collection", "CLIVE"}, {"work", "WT"}}),
                                call("add_to_collection", {{"collection", "CGONE"}, {"work", "WT"}}),
                                call("add_to_collection", {{"collection", "CLIVE"}, {"work", "NOPE"}}),
                                call("remove_from_collection", {{"collection", "NOPE"}, {"work", "NADA"}})});
  EXPECT_EQ(answers, (std::vector<Json>{err("No collection CGONE"), err("No collection CGONE"), err("No collection NOPE"),
                                        err("Record WT is in the trash"), err("No collection CGONE"),
                                        err("No record NOPE"), Json{{"ok", 0}}}));
  EXPECT_EQ(log_lines(), before);
  answers = after_opening({call("delete_collection", {{"collection", "CLIVE"}}), call("list_collections")});
  EXPECT_EQ(answers, (std::vector<Json>{OK_NULL, Json{{"ok", Json::array()}}}));
}

TEST_F(Collections, CountsDistinctLiveWorks) {
  seed(Kind::collection, "C1", {{"name", "one"}, {"kind", "collection"}});
  seed("W1", {{"title", "a"}});
  seed("W2", {{"title", "b"}, {"deleted", true}});
  seed("W3", {{"title", "Same"}});
  seed("W4", {{"title", "Same"}});
  merge("W3", "W4");
  // Filing W1 twice counts once. W2 has to be restored before it can be filed, since a trashed
  // work is refused. Trashing it later takes the count from 2 to 1, and restoring it brings back 2
  // without filing it again, so its membership outlives the trash.
  auto answers = after_opening({
      call("add_to_collection", {{"collection", "C1"}, {"work", "W1"}}),
      call("add_to_collection", {{"collection", "C1"}, {"work", "W1"}}),
      call("list_collections"),
      call("set_trashed", {{"id", "W2"}, {"trashed", false}}),
      call("add_to_collection", {{"collection", "C1"}, {"work", "W2"}}),
      call("set_trashed", {{"id", "W2"}, {"trashed", true}}),
      call("list_collections"),
      call("set_trashed", {{"id", "W2"}, {"trashed", false}}),
      call("list_collections"),
      call("remove_from_collection", {{"collection", "C1"}, {"work", "W1"}}),
      call("list_collections"),
  });
  ASSERT_EQ(answers.size(), 11u);
  EXPECT_EQ(answers[2]["ok"][0]["count"], 1);
  EXPECT_EQ(answers[6]["ok"][0]["count"], 1);
  EXPECT_EQ(answers[8]["ok"][0]["count"], 2);
  // W1 was filed twice, so taking it out answers 2: the answer counts the rows removed, whereas
  // the listing counts works.
  EXPECT_EQ(answers[9], (Json{{"ok", 2}}));
  EXPECT_EQ(answers[10]["ok"][0]["count"], 1);

  // Two works merged count once; a row filed through its other member leaves
  // the collection when the row's id is taken out.
  seed(Kind::membership, "M3", {{"collection", "C1"}, {"work", "W3"}});
  seed(Kind::membership, "M4", {{"collection", "C1"}, {"work", "W4"}});
  answers = after_opening({call("list_collections"), call("remove_from_collection", {{"collection", "C1"}, {"work", "W3"}}),
                           call("list_collections"), call("list_works")});
  ASSERT_EQ(answers.size(), 4u);
  // W2 is still filed from the calls above, so the 2 is W2 plus the merged pair. Removing W3 then
  // takes out both M3 and M4, which answers 2 and leaves W2 alone.
  EXPECT_EQ(answers[0]["ok"][0]["count"], 2);
  EXPECT_EQ(answers[1], (Json{{"ok", 2}}));
  EXPECT_EQ(answers[2]["ok"][0]["count"], 1);
  for (const auto& row : answers[3]["ok"])
    if (row["id"] == "W3") {
      EXPECT_EQ(row["collections"], Json::array());
    }
}

// "Bet" comes before both spellings of "beta" as the shorter prefix. Those two tie once
// lower-cased, and C1 precedes C3 by id, not by seeding order or by the capital. The accented name
// follows "zeta" because its first byte is above every ASCII letter.
TEST_F(Collections, SortedByNameAsLowerCasedAndKindsAsStored) {
  seed(Kind::collection, "C3", {{"name", "Beta"}, {"kind", "tag"}});
  seed(Kind::collection, "C1", {{"name", "beta"}, {"kind", "odd"}});
  seed(Kind::collection, "C2", {{"name", "Bet"}});
  // A kind that is missing or not a string is listed as "collection", while an unknown string such
  // as "odd" is passed on as stored, although create_collection would refuse it.
  seed(Kind::collection, "C0", {{"name", "\xC3\x89t\xC3\xA9"}, {"kind", 5}});
  seed(Kind::collection, "C4", {{"name", "zeta"}, {"color", 7}});
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& row : listing()) seen.emplace_back(row["id"], row["kind"]);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"C2", "collection"}, {"C1", "odd"}, {"C3", "tag"}, {"C4", "collection"}, {"C0", "collection"}}));
  // Row 3 is C4, whose stored colour 7 is no string and is therefore listed as null.
  EXPECT_EQ(listing()[3]["color"], nullptr);
}
