/*
 * These tests run collection, membership and note calls against a fixture library and compare the
 * rows each call appends, and the state read back, with exact expectations. Starting data goes in
 * through seeding helpers whose rows do not show up in the written log, so that log holds just
 * what the calls under test produced. Because the log grows through a test, a test with several
 * steps notes its length first and compares from there. Works merged into one group are expected
 * to act as one work for both memberships and notes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "filing_fixture.hpp"
#include "vexo_cite/collections.hpp"
#include "vexo_cite/id.hpp"

using namespace vexo_cite;
using namespace filing_fixture;

namespace {

const std::string SHELF = "01HWS00000000000000000000S";
const std::string OTHER_SHELF = "01HWT00000000000000000000T";

class FilingCollections : public LibraryTest {};
class FilingMemberships : public LibraryTest {
 protected:
  // A membership is stored as separate field entries, so filing a work takes two seeds under the
  // same membership id.
  void file(const std::string& membership, const std::string& collection, const std::string& work) {
    seed(Kind::membership, membership, "collection", collection);
    seed(Kind::membership, membership, "work", work);
  }
  // The lookup throws for an id that is not in the state, so a missing membership fails the test
  // instead of passing as one that has ended.
  bool live(const std::string& membership) { return !state().memberships.at(membership).deleted; }
};
class FilingNotes : public LibraryTest {
 protected:
  // The body is Json rather than a string so that a test can also store something that is not
  // text, such as the number 7.
  void note(const std::string& id, const std::string& work, Json body) {
    seed(Kind::note, id, "work", work);
    seed(Kind::note, id, "body", std::move(body));
  }
};

}  // namespace

TEST_F(FilingCollections, CreateWritesNameKindAndAGivenColour) {
  struct Case {
    std::optional<std::string_view> color;
    std::size_t entries;
  };
  // An absent colour writes no colour row, while an empty one is still a given value and gets its
  // row: two rows against three.
  for (const Case& c : {Case{std::nullopt, 2}, Case{"red", 3}, Case{"", 3}}) {
    SCOPED_TRACE(c.entries);
    const std::size_t before = written().size();
    auto id = filing::create_collection(library, "Reading list", "tag", c.color, NOW);
    ASSERT_TRUE(id);
    EXPECT_TRUE(id::is_ulid(*id));
    std::vector<Row> want = {{"collection", *id, "name", "Reading list"}, {"collection", *id, "kind", "tag"}};
    if (c.color) want.emplace_back("collection", *id, "color", *c.color);
    EXPECT_EQ(written(before), want);
  }
}

TEST_F(FilingCollections, SettersWriteOneFieldForTheIdGiven) {
  struct Case {
    std::string name;
    std::function<Status(const Library&)> call;
    Row want;
  };
  // Clearing the colour is expected as a row holding null, not as a missing row, so that the
  // earlier value is overridden.
  const std::vector<Case> cases = {
      {"name", [](auto& l) { return filing::set_collection_name(l, SHELF, "Shelf", NOW); },
       {"collection", SHELF, "name", "Shelf"}},
      {"colour", [](auto& l) { return filing::set_collection_color(l, SHELF, "blue", NOW); },
       {"collection", SHELF, "color", "blue"}},
      {"no colour", [](auto& l) { return filing::set_collection_color(l, SHELF, std::nullopt, NOW); },
       {"collection", SHELF, "color", nullptr}},
      {"field", [](auto& l) { return filing::set_collection_field(l, SHELF, "kind", "collection", NOW); },
       {"collection", SHELF, "kind", "collection"}},
      {"delete", [](auto& l) { return filing::delete_collection(l, SHELF, NOW); },
       {"collection", SHELF, "deleted", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = written().size();
    ASSERT_TRUE(c.call(library));
    EXPECT_EQ(written(before), std::vector<Row>{c.want});
  }
}

// Deleting a collection writes nothing to its memberships; each keeps its own deleted flag.
TEST_F(FilingMemberships, DeletingTheCollectionLeavesThemLive) {
  add_work(A);
  auto membership = filing::add_to(library, SHELF, A, NOW);
  ASSERT_TRUE(membership);
  ASSERT_TRUE(filing::delete_collection(library, SHELF, NOW));
  EXPECT_TRUE(live(*membership));
}

TEST_F(FilingMemberships, AddingTwiceGivesTwoThatRemovingEnds) {
  add_work(A);
  auto first = filing::add_to(library, SHELF, A, NOW);
  auto second = filing::add_to(library, SHELF, A, NOW);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(written(), (std::vector<Row>{{"membership", *first, "collection", SHELF},
                                         {"membership", *first, "work", A},
                                         {"membership", *second, "collection", SHELF},
                                         {"membership", *second, "work", A}}));
  EXPECT_EQ(filing::remove_from(library, SHELF, A, NOW), 2u);
  // Both ids are made for the same NOW, so the test does not rely on the first sorting lower. The
  // removal rows are expected in id order, hence the sort.
  const auto [low, high] = std::minmax(*first, *second);
  // The two additions wrote two rows each, so the removals start at index 4.
  EXPECT_EQ(written(4), (std::vector<Row>{{"membership", low, "deleted", true}, {"membership", high, "deleted", true}}));
  EXPECT_FALSE(live(*first));
  EXPECT_FALSE(live(*second));
}

TEST_F(FilingMemberships, RemovingWhatIsNotThereWritesNothing) {
  add_work(A);
  add_work(B);
  // Each membership misses for one reason: M1 is in another collection, M2 holds another work, and
  // M3 matches both but has already ended.
  file("M1", OTHER_SHELF, A);
  file("M2", SHELF, B);
  file("M3", SHELF, A);
  seed(Kind::membership, "M3", "deleted", true);
  const Files before = snapshot();
  EXPECT_EQ(filing::remove_from(library, SHELF, A, NOW), 0u);
  EXPECT_EQ(snapshot(), before);
}

// A merged group is one row: taking it out of a collection ends the
// memberships of every work in the group, and only those.
TEST_F(FilingMemberships, RemovingAMergedRowEndsItsWholeGroup) {
  add_work(A);
  add_work(B);
  add_work(C);
  merge(A, B);
  file("M1", SHELF, B);
  file("M2", SHELF, C);
  file("M3", SHELF, A);
  file("M4", OTHER_SHELF, A);
  // M1 matches through B and M3 through A, which gives 2. M2 names C, outside the group, and M4
  // names the other collection.
  EXPECT_EQ(filing::remove_from(library, SHELF, A, NOW), 2u);
  EXPECT_EQ(written(), (std::vector<Row>{{"membership", "M1", "deleted", true}, {"membership", "M3", "deleted", true}}));
  EXPECT_TRUE(live("M2"));
  EXPECT_TRUE(live("M4"));
}

// The membership names A but the call names B, so the group must be found from either member.
TEST_F(FilingMemberships, RemovingByAMemberIdEndsTheGroupToo) {
  add_work(A);
  add_work(B);
  merge(A, B);
  file("M1", SHELF, A);
  EXPECT_EQ(filing::remove_from(library, SHELF, B, NOW), 1u);
  EXPECT_FALSE(live("M1"));
}

TEST_F(FilingNotes, MergedWorksShareTheirNotes) {
  add_work(A);
  add_work(B);
  add_work(C);
  merge(A, B);
  // N2 is seeded before N1, so the expected order can come from the note ids and not from the
  // order of seeding.
  note("N2", A, "on a");
  note("N1", B, "on b");
  note("N3", C, "on c");
  note("N4", B, 7);  // a body that is not text reads as ""
  // A note with no work belongs to no group and must stay out of the lists below.
  seed(Kind::note, "N5", "body", "no work");
  const std::vector<filing::Note> want = {{"N1", "on b"}, {"N2", "on a"}, {"N4", ""}};
  EXPECT_EQ(filing::live_notes(state(), A), want);
  EXPECT_EQ(filing::live_notes(state(), B), want);
  // N4 is listed as a live note, but its empty body adds neither text nor a separator here.
  EXPECT_EQ(filing::note_of(state(), B), "on b\n\non a");

  ASSERT_TRUE(filing::set_note(library, A, "joined", NOW));
  // The text goes to the lowest note id, N1, although that note is on B and the call named A; the
  // group's other notes are deleted.
  EXPECT_EQ(written(), (std::vector<Row>{{"note", "N1", "body", "joined"}, {"note", "N2", "deleted", true},
                                         {"note", "N4", "deleted", true}}));
  EXPECT_EQ(filing::live_notes(state(), A), (std::vector<filing::Note>{{"N1", "joined"}}));
  // Writing through A must not move the note: N1 still belongs to B.
  EXPECT_EQ(state().notes.at("N1").get("work").json().get<std::string>(), B);
}

TEST_F(FilingNotes, NoteOfSkipsBlankBodiesAndJoinsTheRest) {
  struct Case {
    std::vector<std::string> bodies;  // in note id order
    std::optional<std::string> want;
  };
  // Blank covers Unicode spaces as well as ASCII ones, and nothing but blanks gives no note at
  // all. Bodies that are kept are not trimmed: " a " and "b" join as " a ", an empty line, then
  // "b".
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{" \n\t\r\n "}, std::nullopt},
      {{"\u00a0\u3000\u2028"}, std::nullopt},
      {{"a", "b"}, "a\n\nb"},
      {{"", " a ", "\n", "b"}, " a \n\nb"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The cases reuse the ids N0, N1 and so on, so notes from the previous case must be gone
    // first.
    restart();
    add_work(A);
    for (std::size_t n = 0; n < cases[i].bodies.size(); ++n) note("N" + std::to_string(n), A, cases[i].bodies[n]);
    EXPECT_EQ(filing::note_of(state(), A), cases[i].want);
  }
}

TEST_F(FilingNotes, SetNoteOnAWorkWithoutOne) {
  add_work(A);
  const Files before = snapshot();
  // With no note to delete, clearing must leave the files untouched.
  ASSERT_TRUE(filing::set_note(library, A, std::nullopt, NOW));
  EXPECT_EQ(snapshot(), before);

  ASSERT_TRUE(filing::set_note(library, A, "first words", NOW));
  const auto rows = written();
  ASSERT_EQ(rows.size(), 2u);
  // The new note's id is read from the first written row, then checked to be shared by the work
  // and body rows.
  const std::string id = std::get<1>(rows[0]);
  EXPECT_TRUE(id::is_ulid(id));
  EXPECT_EQ(rows, (std::vector<Row>{{"note", id, "work", A}, {"note", id, "body", "first words"}}));
  EXPECT_EQ(filing::note_of(state(), A), "first words");
}

TEST_F(FilingNotes, SetNoteKeepsTheFirstAndDeletesTheRest) {
  add_work(A);
  note("N1", A, "one");
  note("N2", A, "two");
  struct Case {
    std::optional<std::string_view> body;
    std::vector<Row> want;
  };
  const std::vector<Case> cases = {
      {"one", {{"note", "N1", "body", "one"}, {"note", "N2", "deleted", true}}},  // unchanged is written again
      {"", {{"note", "N1", "body", ""}}},
      {std::nullopt, {{"note", "N1", "deleted", true}}},
  };
  // The cases build on each other and their order matters: the first leaves N1 alone, the second
  // empties it but keeps it live, and the third deletes it.
  for (const Case& c : cases) {
    const std::size_t before = written().size();
    ASSERT_TRUE(filing::set_note(library, A, c.body, NOW));
    EXPECT_EQ(written(before), c.want);
  }
  EXPECT_TRUE(filing::live_notes(state(), A).empty());
}
