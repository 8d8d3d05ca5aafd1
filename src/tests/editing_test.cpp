// Editing references, the Trash and purging, through the headless driver.
#include <gtest/gtest.h>

#include "driver.hpp"
#include "vexo_cite/attach.hpp"

using vexo_cite::Json;
using vexo_cite::Kind;

// Tests prepare works with seed and merge, send commands through the driver, and then check three
// things: the answers, the folded state and the raw log lines. A refusal has to leave the log
// equal to a copy taken beforehand, since an error answer alone would not show that nothing was
// written.
class Editing : public DefaultLibraryHome {
 protected:
  // Sends one create_work in a run of its own. The answer to the opening is not in the list, so
  // index 0 belongs to the create. If the run gave no answers, a null Json comes back, and the
  // caller's comparison fails instead of an index going out of range.
  Json create(const Json& form) {
    auto answers = after_opening({call("create_work", {{"fields", form}})});
    return answers.empty() ? Json() : answers[0];
  }
  // Builds the whole answer object, so a comparison also fails when an answer carries extra keys
  // beside "err".
  Json err(const std::string& text) { return Json{{"err", text}}; }
};

TEST_F(Editing, FormsThatAreRefusedWriteNothing) {
  // The first four forms show that a refused field counts by its presence, as even a null "rating"
  // is turned down. The second form holds two such fields and expects "deleted" to be named
  // although "rating" is written first, so the order of the checks matters. The last three show
  // that a boolean, blank text and an array are not titles.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"title", "T"}, {"rating", nullptr}}, "\"rating\" is not something a new reference sets"},
      {{{"title", "T"}, {"rating", 1}, {"deleted", true}}, "\"deleted\" is not something a new reference sets"},
      {{{"title", "T"}, {"purged", true}}, "\"purged\" is not something a new reference sets"},
      {{{"title", "T"}, {"redirect_to", "x"}}, "\"redirect_to\" is not something a new reference sets"},
      {{{"title", true}}, "A reference needs a title"},
      {{{"title", " \n "}}, "A reference needs a title"},
      {{{"title", Json::array({"T"})}}, "A reference needs a title"},
  };
  const auto before = log_lines();
  for (const auto& [form, text] : cases) EXPECT_EQ(create(form), err(text)) << form;
  EXPECT_EQ(log_lines(), before);
  // The form is checked before the library is looked for.
  EXPECT_EQ(one("create_work", {{"fields", {{"title", "  "}}}}), R"({"err":"A reference needs a title"})");
  // With a usable title the same call gets past the form check and only then fails for lack of a
  // library.
  EXPECT_EQ(one("create_work", {{"fields", {{"title", "T"}}}}), R"({"err":"No library is open"})");
}

TEST_F(Editing, NewReferenceRowAndWhatIsStored) {
  // Each field tries a different conversion: the number 1984 becomes the text "1984", an empty
  // type gives the kind "article-journal", an empty author list is dropped, and the abstract keeps
  // its outer spaces.
  auto lines = run_lines({open_default(), call("create_work", {{"fields", {{"title", 1984}, {"type", ""}, {"author", Json::array()},
                                                                          {"abstract", " a "}, {"id", "k1"}}}})});
  ASSERT_EQ(lines.size(), 2u);
  const std::string id = Json::parse(lines[1])["ok"]["id"].get<std::string>();
  const auto fold_now = fold();
  // The time of adding differs from run to run, so it is read back from the stored work and put
  // into the expected text. That lets the whole row be compared as a string, key order included.
  const std::string added = fold_now.works.at(id).get("date-added").json().get<std::string>();
  EXPECT_EQ(lines[1], R"j({"ok":{"id":")j" + id +
                          R"j(","title":"1984","author":"","year":"","inline":"(no author, no date)",)j"
                          R"j("kind":"article-journal","read":false,"favourite":false,"rating":null,"has_note":false,)j"
                          R"j("read_at":"","has_pdf":false,"attachments":0,"added":")j" +
                          added + R"j(","collections":[]}})j");
  auto shown = detail(id);
  EXPECT_EQ(shown["ok"]["fields"]["abstract"], " a ");
  EXPECT_EQ(shown["ok"]["fields"]["id"], "k1");
  EXPECT_EQ(shown["ok"]["fields"]["title"], "1984");
  // The row shows "" for the author, yet the field itself is absent: an empty list is not stored.
  EXPECT_FALSE(fold_now.works.at(id).get("author"));

  // Field names are matched with their case: "Rating" is stored as an ordinary field, while
  // "rating" would be refused, and the row's own rating stays null. The empty object for "issued"
  // is stored, unlike the empty author list above.
  auto book = create({{"title", "T"}, {"type", "book"}, {"issued", Json::object()}, {"Rating", 1}});
  ASSERT_TRUE(book.contains("ok")) << book;
  // An owned view: a Thing only lives as long as its fold.
  const auto stored = fold().work(book["ok"]["id"].get<std::string>());
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->get("type") && stored->get("issued") && stored->get("Rating"));
  EXPECT_EQ(*stored->get("type"), "book");
  EXPECT_EQ(*stored->get("issued"), Json::object());
  EXPECT_EQ(*stored->get("Rating"), 1);
  EXPECT_EQ(book["ok"]["rating"], nullptr);
}

TEST_F(Editing, ReadFavouriteAndNoteAppendEveryTime) {
  seed("W1", {{"title", "T"}});
  auto before = log_lines().size();
  // W1 has no rating yet, so turning the favourite off changes nothing a reader would see, but it
  // still appends a line.
  auto answers = after_opening({call("set_favourite", {{"id", "W1"}, {"favourite", false}})});
  EXPECT_EQ(answers, (std::vector<Json>{Json{{"ok", nullptr}}}));
  EXPECT_EQ(log_lines().size(), before + 1);
  // The dereference relies on the field being there: a favourite that is turned off is kept as a
  // rating of null, not as a missing field.
  EXPECT_EQ(*fold().works.at("W1").get("rating"), nullptr);

  answers = after_opening({call("set_favourite", {{"id", "W1"}, {"favourite", true}}), call("work_detail", {{"id", "W1"}}),
                           call("list_works"), call("set_read", {{"id", "W1"}, {"read", true}}),
                           call("set_read", {{"id", "W1"}, {"read", true}}),
                           call("set_note", {{"id", "W1"}, {"note", " x "}}), call("work_detail", {{"id", "W1"}})});
  ASSERT_EQ(answers.size(), 7u);
  // The detail view gives the rating as the text "5", while the list row below gives the number 5.
  EXPECT_EQ(answers[1]["ok"]["fields"]["rating"], "5");
  EXPECT_EQ(answers[2]["ok"][0]["favourite"], true);
  EXPECT_EQ(answers[2]["ok"][0]["rating"], 5);
  EXPECT_EQ(answers[6]["ok"]["note"], " x ");
  EXPECT_EQ(answers[6]["ok"]["fields"]["read-state"], "read");
  // Counted from the start of the test that is six lines: one for favourite off, one for favourite
  // on, two for the repeated set_read, which is not skipped as a duplicate, and two for the note.
  EXPECT_EQ(log_lines().size(), before + 1 + 1 + 2 + 2);  // the note is a new note: "work", then "body"

  // A note of nothing but whitespace reads back as null, whereas " x " above kept its spaces.
  answers = after_opening({call("set_note", {{"id", "W1"}, {"note", "  \n"}}), call("work_detail", {{"id", "W1"}})});
  EXPECT_EQ(answers[1]["ok"]["note"], nullptr);
}

TEST_F(Editing, ChecksOfTheWorkId) {
  seed("W1", {{"title", "T"}, {"deleted", true}});
  seed("W2", {{"title", "Same"}});
  seed("W3", {{"title", "Same"}});
  merge("W2", "W3");
  // Taken after the seeding and the merge, so the later comparison covers just the four refused
  // commands.
  const auto before = log_lines();
  auto answers = after_opening({call("set_read", {{"id", "W1"}, {"read", true}}),
                                call("set_favourite", {{"id", "NOPE"}, {"favourite", true}}),
                                call("set_note", {{"id", "W1"}, {"note", "n"}}),
                                call("set_trashed", {{"id", "NOPE"}, {"trashed", true}})});
  EXPECT_EQ(answers, (std::vector<Json>{err("Record W1 is in the trash"), err("No record NOPE"),
                                        err("Record W1 is in the trash"), err("No record NOPE")}));
  EXPECT_EQ(log_lines(), before);
  // The id of a work merged away passes, and is written as given.
  answers = after_opening({call("set_read", {{"id", "W3"}, {"read", true}})});
  EXPECT_EQ(answers, (std::vector<Json>{Json{{"ok", nullptr}}}));
  // Looks at W3's own entry, not that of W2, the work it was merged into, to show that the write
  // was not redirected.
  EXPECT_EQ(*fold().works.at("W3").get("read-state"), "read");
}

TEST_F(Editing, TrashCases) {
  seed("W1", {{"title", "a"}, {"deleted", true}});
  seed("W2", {{"title", "b"}});
  const auto before = log_lines();
  // An empty id list succeeds without writing. The next two lists each pair an acceptable id with
  // a bad one, and the acceptable one comes first: W2 must not reach the Trash and W1 must not be
  // purged. A list therefore has to be checked in full before its first write.
  auto answers = after_opening({call("set_trashed_many", {{"ids", Json::array()}, {"trashed", true}}),
                                call("set_trashed_many", {{"ids", {"W2", "NOPE"}}, {"trashed", true}}),
                                call("purge_works", {{"ids", {"W1", "W2"}}}),
                                call("list_works"), call("list_trash")});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], Json({{"ok", nullptr}}));
  EXPECT_EQ(answers[1], err("There is no reference NOPE in this library"));
  EXPECT_EQ(answers[2], err("W2 is not in the Trash; move it there before deleting it for good"));
  EXPECT_EQ(row_ids(answers[3]), std::vector<std::string>{"W2"});
  EXPECT_EQ(row_ids(answers[4]), std::vector<std::string>{"W1"});
  EXPECT_EQ(log_lines(), before);

  // Takes W1 out of the Trash, back in and then away for good. The second purge no longer finds
  // the id, and emptying a Trash with nothing in it answers a count of 0, not an error.
  answers = after_opening({call("set_trashed", {{"id", "W1"}, {"trashed", false}}), call("list_works"),
                           call("set_trashed", {{"id", "W1"}, {"trashed", true}}), call("purge_works", {{"ids", {"W1"}}}),
                           call("purge_works", {{"ids", {"W1"}}}), call("empty_trash"), call("list_trash")});
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[0], Json({{"ok", nullptr}}));
  EXPECT_EQ(row_ids(answers[1]), (std::vector<std::string>{"W1", "W2"}));
  EXPECT_EQ(answers[3], Json({{"ok", nullptr}}));
  EXPECT_EQ(answers[4], err("There is no reference W1 in this library"));
  EXPECT_EQ(answers[5], Json({{"ok", 0}}));
  EXPECT_EQ(answers[6], Json({{"ok", Json::array()}}));
}

TEST_F(Editing, MergedRowsGoToTheTrashAndAwayAsOne) {
  seed("W1", {{"title", "Same"}});
  seed("W2", {{"title", "Same"}});
  merge("W1", "W2");
  // Only W1 is named, but the merged pair shares one row, so both works have to follow it into the
  // Trash.
  auto answers = after_opening({call("set_trashed_many", {{"ids", {"W1"}}, {"trashed", true}}), call("list_trash"),
                                call("empty_trash"), call("list_works"), call("list_trash")});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(row_ids(answers[1]), std::vector<std::string>{"W1"});
  // The count is of works, not rows: one row was listed, and two works were removed.
  EXPECT_EQ(answers[2], Json({{"ok", 2}}));
  EXPECT_EQ(answers[3], Json({{"ok", Json::array()}}));
  EXPECT_EQ(answers[4], Json({{"ok", Json::array()}}));
  EXPECT_TRUE(fold().works.empty());
}

TEST_F(Editing, AGroupTrashedThroughItsOtherMember) {
  seed("W1", {{"title", "Same"}});
  seed("W2", {{"title", "Same"}});
  merge("W1", "W2");
  // The mark sits on W2, while the group is listed under W1. The Trash has to show the group as
  // W1, and restoring W1 has to bring back the whole group despite the mark on the other member.
  seed("W2", {{"deleted", true}});  // as another device would
  auto answers = after_opening({call("list_trash"), call("set_trashed_many", {{"ids", {"W1"}}, {"trashed", false}}),
                                call("list_works"), call("list_trash")});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(row_ids(answers[0]), std::vector<std::string>{"W1"});
  EXPECT_EQ(row_ids(answers[2]), std::vector<std::string>{"W1"});
  EXPECT_TRUE(row_ids(answers[3]).empty());

  // Trashes the group through W2 once more, so that the purge is asked for W1 while the mark was
  // set on the other member. Looking at W1's own entry alone could refuse it as not in the Trash.
  seed("W2", {{"deleted", true}});
  answers = after_opening({call("purge_works", {{"ids", {"W1"}}}), call("list_works"), call("list_trash")});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], Json({{"ok", nullptr}})) << answers[0];
  EXPECT_TRUE(row_ids(answers[1]).empty());
  EXPECT_TRUE(row_ids(answers[2]).empty());
  EXPECT_TRUE(fold().works.empty());
}

TEST_F(Editing, PurgeSweepsOnlyFilesNoLiveWorkNeeds) {
  seed("W1", {{"title", "gone"}});
  seed("W2", {{"title", "kept"}});
  const auto shared = root / "shared.pdf";
  const auto own = root / "own.txt";
  { std::ofstream(shared) << "shared bytes"; }
  { std::ofstream(own) << "only the purged work's"; }
  // W1 and W2 both hold the shared file, and W1 alone holds the text file. The two extensions
  // differ so that the blobs can be told apart later without knowing their names.
  ASSERT_TRUE(vexo_cite::attach::attach(library, "W1", shared, 1714557600000));
  ASSERT_TRUE(vexo_cite::attach::attach(library, "W2", shared, 1714557600000));
  ASSERT_TRUE(vexo_cite::attach::attach(library, "W1", own, 1714557600000));
  // Collects extensions into a set, so it tells which kinds of file remain, not how many blobs
  // there are.
  auto blobs = [&] {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(default_library() / "blobs"))
      names.insert(item.path().extension().string());
    return names;
  };
  EXPECT_EQ(blobs(), (std::set<std::string>{".pdf", ".txt"}));
  auto answers = after_opening({call("set_trashed", {{"id", "W1"}, {"trashed", true}}), call("purge_works", {{"ids", {"W1"}}})});
  EXPECT_EQ(answers, (std::vector<Json>{Json({{"ok", nullptr}}), Json({{"ok", nullptr}})}));
  // The .txt blob goes with W1, its only user. The .pdf blob stays because W2 still needs it.
  EXPECT_EQ(blobs(), (std::set<std::string>{".pdf"}));
}
