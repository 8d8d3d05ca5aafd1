/*
 * Runs the filing operations against a temporary library and checks what reaches its log. A
 * typical test seeds entries from another device, calls an operation at `NOW`, then compares the
 * rows `written` returns for this device, or the folded state. Refusals and no-ops compare file
 * snapshots from before and after, so a partial write shows up. Seeds are stamped a minute ahead
 * of `NOW` and must come before the call, because `written` expects this device's rows to be later
 * than the last seed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "filing_fixture.hpp"
#include "vexo_cite/filing.hpp"

using namespace vexo_cite;
using namespace filing_fixture;

namespace {

const std::string NOT_IN_TRASH = " is not in the Trash; move it there before deleting it for good";
std::string no_reference(const std::string& id) { return "There is no reference " + id + " in this library"; }

// A blob name as the store gives them: 64 hex digits and an extension.
std::string blob(char digit) { return std::string(64, digit) + ".pdf"; }

class FilingWrite : public LibraryTest {};
class FilingWorkFields : public LibraryTest {};
class FilingTrash : public LibraryTest {};
class FilingPurge : public LibraryTest {
 protected:
  // Two entries tie the attachment to its work and to its blob, and the file goes into the
  // library's blob folder. Two attachments can share a name, since a second call writes the same
  // bytes again.
  void attach(const std::string& attachment, const std::string& work, const std::string& name) {
    seed(Kind::attachment, attachment, "work", work);
    seed(Kind::attachment, attachment, "blob", name);
    std::filesystem::create_directories(library.path / "blobs");
    write_bytes(library.path / "blobs" / name, "bytes of " + name);
  }
  bool has_blob(const std::string& name) const { return std::filesystem::exists(library.path / "blobs" / name); }
};
class FilingMergedRow : public LibraryTest {};

}  // namespace

TEST_F(FilingWrite, EmptyBatchTouchesNothing) {
  ASSERT_TRUE(filing::write(library, {}));
  EXPECT_FALSE(std::filesystem::exists(library.log_folder()));
}

TEST_F(FilingWrite, ClockStampsPastEveryDeviceAndNow) {
  struct Case {
    std::uint64_t other_millis;  // the other device's newest entry
    std::uint64_t now;
  };
  // The other device is ahead, level and behind. Ahead, the stamp must pass {NOW + 5000, 7}
  // although the local time is lower; level, it must still sort after counter 7; behind, it must
  // reach `now`.
  for (const Case& c : {Case{NOW + 5000, NOW}, Case{NOW, NOW}, Case{NOW - 5000, NOW}}) {
    SCOPED_TRACE(c.other_millis);
    // Without a new library, the `NOW + 5000` stamp of the first case would still hold the clock
    // ahead in the later ones.
    restart();
    const Hlc newest{c.other_millis, 7, OTHER};
    ASSERT_TRUE(log::Writer::open(library.log_folder(), OTHER)
                    ->append(std::vector{Entry::make(newest, Kind::work, A, "title", "T")}));
    auto clock = filing::clock_for(library, c.now);
    ASSERT_TRUE(clock);
    const Hlc first = clock->stamp(c.now);
    const Hlc second = clock->stamp(c.now);
    EXPECT_GT(first, newest);
    EXPECT_GE(first.millis, c.now);
    EXPECT_GT(second, first);
    EXPECT_EQ(first.device, DEVICE);
  }
}

TEST_F(FilingWrite, OneBatchIsAppendedWhole) {
  std::vector<Entry> batch = {Entry::make(Hlc{NOW, 1, DEVICE}, Kind::work, A, "title", "T"),
                              Entry::make(Hlc{NOW, 2, DEVICE}, Kind::work, A, "note", "N")};
  ASSERT_TRUE(filing::write(library, batch));
  // The entries come already stamped and `write` must keep them as given: the log reads back equal
  // to the batch, order included.
  EXPECT_EQ(library.read()->entries, batch);
}

TEST_F(FilingWorkFields, SettersWriteOneEntryForTheIdGivenAndCheckNothing) {
  // A is a titled work, B is known just from a trash entry, and C is not in the log at all; the
  // setters accept the three alike.
  add_work(A);
  trash(B);
  struct Case {
    std::string name;
    std::function<Status(const Library&)> call;
    Row want;
  };
  const std::vector<Case> cases = {
      {"field", [](auto& l) { return filing::set_work_field(l, A, "title", "New", NOW); },
       {"work", A, "title", "New"}},
      {"field object", [](auto& l) { return filing::set_work_field(l, A, "x", Json{{"b", 1}}, NOW); },
       {"work", A, "x", Json{{"b", 1}}}},
      {"no rating", [](auto& l) { return filing::set_rating(l, A, std::nullopt, NOW); }, {"work", A, "rating", nullptr}},
      {"rating 0", [](auto& l) { return filing::set_rating(l, A, 0, NOW); }, {"work", A, "rating", 0}},
      {"rating 255", [](auto& l) { return filing::set_rating(l, A, 255, NOW); }, {"work", A, "rating", 255}},
      {"read", [](auto& l) { return filing::set_read_state(l, A, true, NOW); }, {"work", A, "read-state", "read"}},
      {"unread", [](auto& l) { return filing::set_read_state(l, A, false, NOW); },
       {"work", A, "read-state", "unread"}},
      {"trash", [](auto& l) { return filing::set_trashed(l, A, true, NOW); }, {"work", A, "deleted", true}},
      {"restore", [](auto& l) { return filing::set_trashed(l, B, false, NOW); }, {"work", B, "deleted", false}},
      {"unknown id", [](auto& l) { return filing::set_trashed(l, C, true, NOW); }, {"work", C, "deleted", true}},
      {"unknown rated", [](auto& l) { return filing::set_rating(l, C, 3, NOW); }, {"work", C, "rating", 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = written().size();
    ASSERT_TRUE(c.call(library));
    EXPECT_EQ(written(before), std::vector<Row>{c.want});
  }
  const Fold fold = state();
  const Value rating = fold.works.at(C).get("rating");
  ASSERT_TRUE(rating);
  // JSON comparison treats signed 3 and unsigned 3 as equal, so the row check above cannot tell
  // them apart; the type is checked here.
  EXPECT_TRUE(rating.json().is_number_unsigned());
}

TEST_F(FilingWorkFields, UnreadableLogFailsAndWritesNothing) {
  break_log();
  EXPECT_FALSE(filing::set_work_field(library, A, "title", "T", NOW));
  EXPECT_FALSE(filing::set_trashed(library, A, true, NOW));
  // An empty id list does not spare these calls the log: they must read it first and so fail too.
  EXPECT_FALSE(filing::set_trashed_many(library, {}, true, NOW));
  EXPECT_FALSE(filing::purge(library, {}, NOW));
  EXPECT_FALSE(filing::empty_trash(library, NOW));
  EXPECT_TRUE(std::filesystem::is_regular_file(library.log_folder()));
}

TEST_F(FilingTrash, ManyWritesOneEntryPerIdInOrder) {
  add_work(A);
  add_work(B);
  trash(B);
  // B is already in the Trash and is given twice, yet gets a row for each mention: unchanged works
  // are not skipped and duplicates are not removed.
  ASSERT_TRUE(filing::set_trashed_many(library, {B, A, B}, true, NOW));
  EXPECT_EQ(written(), (std::vector<Row>{{"work", B, "deleted", true}, {"work", A, "deleted", true},
                                         {"work", B, "deleted", true}}));
  ASSERT_TRUE(filing::set_trashed_many(library, {A}, false, NOW));
  EXPECT_EQ(written(3), (std::vector<Row>{{"work", A, "deleted", false}}));
  EXPECT_FALSE(state().works.at(A).deleted);
  EXPECT_TRUE(state().works.at(B).deleted);
}

TEST_F(FilingTrash, ManyWithEmptyListWritesNothing) {
  add_work(A);
  const Files before = snapshot();
  ASSERT_TRUE(filing::set_trashed_many(library, {}, true, NOW));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FilingTrash, ManyRefusesTheFirstIdThatNamesNoWork) {
  add_work(A);
  add_work(B);
  add_work(C);
  trash(C);
  seed(Kind::work, C, "purged", true);
  const std::string x = "01HWX00000000000000000000X", y = "01HWY00000000000000000000Y";
  struct Case {
    std::vector<std::string> ids;
    std::string named;
  };
  // In {A, x, B} the valid A comes first but gets no row, so the whole list is checked before the
  // first write. The purged C counts as no work, and the lowercase spelling of A is refused
  // because ids match by exact case.
  for (const Case& c : {Case{{A, x, B}, x}, Case{{y, A, x}, y}, Case{{A, C}, C}, Case{{"01hwa00000000000000000000a"}, "01hwa00000000000000000000a"}}) {
    SCOPED_TRACE(c.named);
    const Files before = snapshot();
    auto answer = filing::set_trashed_many(library, c.ids, true, NOW);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error::message(no_reference(c.named)));
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(FilingPurge, RefusesUnknownAndLiveWorksNamingTheFirst) {
  add_work(A);
  add_work(B);
  trash(A);
  const std::string x = "01HWX00000000000000000000X";
  struct Case {
    std::vector<std::string> ids;
    std::string message;
  };
  // The first offending id in the given order decides the message, whichever problem it has: {A,
  // B, x} stops at the live B, {A, x, B} at the unknown x. A is in the Trash and passes.
  for (const Case& c : {Case{{B}, B + NOT_IN_TRASH}, Case{{x}, no_reference(x)}, Case{{A, B, x}, B + NOT_IN_TRASH},
                        Case{{A, x, B}, no_reference(x)}}) {
    SCOPED_TRACE(c.message);
    const Files before = snapshot();
    auto answer = filing::purge(library, c.ids, NOW);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error::message(c.message));
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(FilingPurge, EmptyListAnswersZeroAndWritesNothing) {
  add_work(A);
  trash(A);
  const Files before = snapshot();
  // A is in the Trash here, so this also shows that an empty list does not mean the whole Trash.
  EXPECT_EQ(filing::purge(library, {}, NOW), 0u);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FilingPurge, WritesPurgedInGivenOrderAndDropsTheWorks) {
  add_work(A);
  add_work(B);
  add_work(C);
  trash(A);
  trash(B);
  seed(Kind::note, "N", "work", A);
  // The answer counts blobs removed, not works: two works go, but nothing was attached, so it is
  // 0.
  ASSERT_EQ(filing::purge(library, {B, A}, NOW), 0u);
  EXPECT_EQ(written(), (std::vector<Row>{{"work", B, "purged", true}, {"work", A, "purged", true}}));
  const Fold fold = state();
  EXPECT_EQ(fold.purged, (IdSet{A, B}));
  EXPECT_FALSE(fold.works.contains(A));
  // Purging A also takes the note that belongs to it out of the fold, with no entry written for
  // the note.
  EXPECT_FALSE(fold.notes.contains("N"));
  EXPECT_TRUE(fold.works.contains(C));
}

TEST_F(FilingPurge, SweepsOnlyBlobsNoOtherAttachmentNames) {
  add_work(A);
  add_work(B);
  trash(A);
  attach("T1", A, blob('a'));
  attach("T2", A, blob('b'));
  attach("T3", B, blob('b'));
  ASSERT_EQ(filing::purge(library, {A}, NOW), 1u);
  EXPECT_FALSE(has_blob(blob('a')));
  EXPECT_TRUE(has_blob(blob('b')));
}

TEST_F(FilingPurge, BlobStillNamedElsewhereStaysAndAnswersZero) {
  add_work(A);
  add_work(B);
  trash(A);
  attach("T1", A, blob('b'));
  attach("T2", B, blob('b'));
  seed(Kind::attachment, "T2", "deleted", true);  // a detached attachment still holds its blob
  ASSERT_EQ(filing::purge(library, {A}, NOW), 0u);
  EXPECT_TRUE(has_blob(blob('b')));
}

TEST_F(FilingTrash, EmptyTrashWithNothingInItWritesNothing) {
  add_work(A);
  const Files before = snapshot();
  EXPECT_EQ(filing::empty_trash(library, NOW), 0u);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FilingTrash, EmptyTrashPurgesTrashedWorksInIdOrder) {
  add_work(A);
  add_work(B);
  add_work(C);
  trash(C);
  trash(A);
  trash(B);
  seed(Kind::work, B, "deleted", false);
  // Unlike `purge`, the count here is of works. B was restored after being trashed and stays; A is
  // written before C although C was trashed first.
  EXPECT_EQ(filing::empty_trash(library, NOW), 2u);
  EXPECT_EQ(written(), (std::vector<Row>{{"work", A, "purged", true}, {"work", C, "purged", true}}));
  EXPECT_EQ(state().works.size(), 1u);
}

// A merged group is one row in the lists; it goes in and out of the Trash, and
// is deleted for good, as a whole.
TEST_F(FilingMergedRow, TrashedAndEmptiedTakesTheWholeGroup) {
  add_work(A);
  add_work(B);
  merge(A, B);
  ASSERT_TRUE(filing::set_trashed(library, A, true, NOW));
  EXPECT_EQ(written(), (std::vector<Row>{{"work", A, "deleted", true}, {"work", B, "deleted", true}}));
  EXPECT_EQ(filing::empty_trash(library, NOW), 2u);
  EXPECT_EQ(written(2), (std::vector<Row>{{"work", A, "purged", true}, {"work", B, "purged", true}}));
  const Fold fold = state();
  EXPECT_TRUE(fold.works.empty());
  EXPECT_FALSE(fold.work(B));
}

TEST_F(FilingMergedRow, OldTrashOfTheRepresentativeAloneIsEmptiedWhole) {
  add_work(A);
  add_work(B);
  merge(A, B);
  // Seeding puts the mark on A alone, bypassing the group handling of `set_trashed`. Emptying must
  // still purge B, which has no trash mark of its own.
  trash(A);
  EXPECT_EQ(filing::empty_trash(library, NOW), 2u);
  EXPECT_TRUE(state().works.empty());
}

TEST_F(FilingMergedRow, RestoredWhenOnlyAMemberWasTrashed) {
  add_work(A);
  add_work(B);
  merge(A, B);
  trash(B);
  // `work(A)` reads the merged group, so B's mark shows through it. Restoring therefore has to
  // write false for B as well, or the row would stay in the Trash.
  ASSERT_TRUE(state().work(A)->deleted);
  ASSERT_TRUE(filing::set_trashed(library, A, false, NOW));
  EXPECT_EQ(written(), (std::vector<Row>{{"work", A, "deleted", false}, {"work", B, "deleted", false}}));
  EXPECT_FALSE(state().work(A)->deleted);
}

TEST_F(FilingMergedRow, PurgedWhenOnlyAMemberWasTrashed) {
  add_work(A);
  add_work(B);
  merge(A, B);
  trash(B);
  // A carries no mark itself; the group's state is what lets the purge through.
  ASSERT_EQ(filing::purge(library, {A}, NOW), 0u);
  EXPECT_EQ(written(), (std::vector<Row>{{"work", A, "purged", true}, {"work", B, "purged", true}}));
  EXPECT_TRUE(state().works.empty());
}

TEST_F(FilingMergedRow, TrashingManyNamesEachGivenIdThenItsGroup) {
  add_work(A);
  add_work(B);
  add_work(C);
  merge(A, B);
  struct Case {
    std::vector<std::string> ids;
    std::vector<Row> want;
  };
  // Each given id gets its row, repeats included. A group member is added after the first id that
  // brings it in, and just if it is not given itself: {A, B} yields two rows, {B, B} yields B, A,
  // B.
  const std::vector<Case> cases = {
      {{B, C}, {{"work", B, "deleted", true}, {"work", A, "deleted", true}, {"work", C, "deleted", true}}},
      {{A, B}, {{"work", A, "deleted", true}, {"work", B, "deleted", true}}},
      {{B, B}, {{"work", B, "deleted", true}, {"work", A, "deleted", true}, {"work", B, "deleted", true}}},
  };
  for (const Case& c : cases) {
    const std::size_t before = written().size();
    ASSERT_TRUE(filing::set_trashed_many(library, c.ids, true, NOW));
    EXPECT_EQ(written(before), c.want);
  }
}

TEST_F(FilingMergedRow, UndoneGroupsAndIdsWithoutAWorkAreLeftAlone) {
  const std::string d = "01HWD00000000000000000000D", z = "01HWZ00000000000000000000Z";
  add_work(A);
  add_work(B);
  add_work(C);
  add_work(d);
  merge(A, B);
  merge(B, C);
  judge(A, C, "distinct");  // undoes the whole group
  merge(d, z);              // z is named by the judgement alone
  ASSERT_TRUE(filing::set_trashed(library, B, true, NOW));
  ASSERT_TRUE(filing::set_trashed(library, d, true, NOW));
  // B's former group members are separate again and z has no work to mark, so each call writes one
  // row.
  EXPECT_EQ(written(), (std::vector<Row>{{"work", B, "deleted", true}, {"work", d, "deleted", true}}));
  EXPECT_EQ(state().works.size(), 4u);
}
