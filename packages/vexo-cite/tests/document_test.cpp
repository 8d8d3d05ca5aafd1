/*
 * Follows a work out of one library and into another, in three groups of tests. The first folds
 * entries held in memory and packs chosen works into an envelope; the second turns a carried work
 * back into stamped entries; the third files carried works in a library on the fixture and reads
 * back what was written. Stamps link the three: packing reports a work's newest one, unpacking
 * ignores it and stamps afresh, and the fold then lets the newest entry of a field win. Library
 * tests set up their works first, call take_in, then compare the result lists with the rows
 * written.
 */
#include <gtest/gtest.h>

#include "entry_builders.hpp"

#include <string>
#include <vector>

#include "filing_fixture.hpp"
#include "json_same.hpp"
#include "key_print.hpp"

#include "vexo_cite/document.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/import_document.hpp"

using namespace vexo_cite;
using document::Key;

namespace {

using entry_builders::DEV;
using entry_builders::put;
using entry_builders::work;
// One membership is spread over several entries that share an id: its collection, its work and its
// deleted flag are fields with stamps of their own.
Entry member(std::uint64_t millis, std::string id, std::string field, Json value) {
  return put(millis, Kind::membership, std::move(id), std::move(field), std::move(value));
}
// The entry's id is computed from both work ids, and value() is taken without a check, so a and b
// must form a valid pair.
Entry same(std::uint64_t millis, std::string a, std::string b) {
  return put(millis, Kind::pair, entry::pair_id(a, b).value(), "relation", "same");
}

// Folds the log first, so a test states entries and ids and never builds a Fold by hand. The ids
// go on as given, repeats and unknown ones included.
Result<document::Envelope> embed(const std::vector<Entry>& entries, std::vector<std::string> ids,
                                 document::Provenance provenance = {}) {
  return document::embed(fold::fold(entries), ids, std::move(provenance));
}

// (field, value) of each entry, with checks that every entry is a work entry
// of `id` and the stamps ascend.
std::vector<std::pair<std::string, Json>> fields_of(const std::vector<Entry>& entries, const std::string& id) {
  std::vector<std::pair<std::string, Json>> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].entity, Entity(Kind::work));
    EXPECT_EQ(entries[i].id, id);
    if (i > 0) {
      // Strictly less, so two entries with one stamp fail as well: the fold needs distinct stamps
      // to tell which of two values for a field is the later.
      EXPECT_LT(entries[i - 1].hlc, entries[i].hlc);
    }
    out.emplace_back(entries[i].field, entries[i].value);
  }
  return out;
}

}  // namespace

// ---- Packing works -----------------------------------------------------------

TEST(DocumentEmbed, EnvelopeHoldsOneWorkPerIdInOrder) {
  const std::vector<Entry> log{work(1, "a", "title", "A"), work(2, "b", "title", "B")};
  const document::Provenance from{"LIB", "", std::nullopt};
  // The ids ask for b twice and in another order than the log. Three works come back as b, a, b:
  // nothing is sorted and a repeat is not dropped.
  auto envelope = embed(log, {"b", "a", "b"}, from);
  ASSERT_TRUE(envelope) << envelope.error().text;
  EXPECT_EQ(envelope->format, "kestrovane/citations");
  EXPECT_EQ(envelope->version, "1.0.0");
  EXPECT_EQ(envelope->schema, 1u);
  EXPECT_EQ(envelope->provenance, from);
  ASSERT_EQ(envelope->works.size(), 3u);
  EXPECT_EQ(envelope->works[0].id, "b");
  EXPECT_EQ(envelope->works[1].id, "a");
  EXPECT_EQ(envelope->works[2].id, "b");
  EXPECT_EQ(envelope->works[1].work, (Fields{{"title", "A"}}));
}

TEST(DocumentEmbed, AnUnknownIdFailsTheWholeList) {
  const std::vector<Entry> log{work(1, "a", "title", "A"), work(2, "b", "title", "B")};
  // The unknown id stands between two known ones, so neither the work before it nor the one after
  // it may come back as a partial envelope.
  auto envelope = embed(log, {"a", "missing", "b"});
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().text, "this library holds no work missing");
}

TEST(DocumentEmbed, OnlyTheCarriedFieldsGoAlongNullsIncluded) {
  // Title differs from title in case alone and is left out, so field names match exactly. The
  // field called id is data (smith2001) and is separate from the entry's own id, w.
  const std::vector<Entry> log{
      work(1, "w", "title", "Gardens"),      work(2, "w", "page", nullptr),
      work(3, "w", "id", "smith2001"),       work(4, "w", "note", "my note"),
      work(5, "w", "date-added", "2024-01-01T00:00:00Z"),
      work(6, "w", "rating", 255),           work(7, "w", "bibtex-howpublished", "x"),
      work(8, "w", "Title", "case differs"), work(9, "w", "URL", "https://example.org"),
      work(10, "w", "keys", Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1/x"}}})),
      work(11, "w", "read-state", "read"),
  };
  auto envelope = embed(log, {"w"});
  ASSERT_TRUE(envelope) << envelope.error().text;
  const DocumentWork& carried = envelope->works.at(0);
  // page was set to null and stays as an explicit null, so a cleared field is told apart from one
  // that was never set.
  EXPECT_TRUE(checks::same_json(
      Json(carried.work),
      Json::parse(R"({"URL":"https://example.org","id":"smith2001","page":null,"title":"Gardens"})")));
  // The keys field travels as a parsed list beside the fields, not inside them; a Key is written
  // as kind, value, keying.
  EXPECT_EQ(carried.keys, (std::vector<Key>{{"doi", "10.1/x", 2}}));
  // Stamp 11 belongs to read-state, which is not carried. The newest stamp is taken over the whole
  // work, left-out fields included.
  EXPECT_EQ(carried.hlc, (Hlc{11, 0, DEV}));
}

TEST(DocumentEmbed, KeysThatDoNotReadAreLeftOut) {
  // A bare string, a key object without value or keying, and null: bad keys cost the work its key
  // list but do not fail the packing.
  for (const Json& keys : {Json("doi"), Json::array({{{"kind", "doi"}}}), Json(nullptr)}) {
    auto envelope = embed({work(1, "w", "title", "T"), work(2, "w", "keys", keys)}, {"w"});
    ASSERT_TRUE(envelope) << envelope.error().text;
    EXPECT_TRUE(envelope->works.at(0).keys.empty()) << keys;
  }
}

TEST(DocumentEmbed, AMergedAwayIdCarriesTheRepresentative) {
  const std::vector<Entry> log{work(1, "a", "title", "Old title"), work(2, "b", "title", "New title"),
                               work(3, "b", "volume", "7"), same(4, "a", "b")};
  // Asking for b gives a, the id that stands for the merged pair. Fields are merged by stamp: the
  // title of stamp 2 beats that of stamp 1, and volume comes from b alone.
  auto envelope = embed(log, {"b"});
  ASSERT_TRUE(envelope) << envelope.error().text;
  const DocumentWork& carried = envelope->works.at(0);
  EXPECT_EQ(carried.id, "a");
  EXPECT_EQ(carried.work, (Fields{{"title", "New title"}, {"volume", "7"}}));
  // The judgement is no stamp of a work.
  EXPECT_EQ(carried.hlc, (Hlc{3, 0, DEV}));
}

// The deleted flag is not among the carried fields, so the envelope does not show that the work
// was in the trash; the flag's stamp, 2, still counts as the newest.
TEST(DocumentEmbed, TrashedWorksAreCarried) {
  auto envelope = embed({work(1, "w", "title", "T"), work(2, "w", "deleted", true)}, {"w"});
  ASSERT_TRUE(envelope) << envelope.error().text;
  EXPECT_EQ(envelope->works.at(0).work, (Fields{{"title", "T"}}));
  EXPECT_EQ(envelope->works.at(0).hlc, (Hlc{2, 0, DEV}));
}

TEST(DocumentEmbed, TheNewestStampCountsTheGroupAndItsMemberships) {
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    Hlc newest;
  };
  // The base log in the loop has 20 as its newest stamp. The two cases that add a 45 and still
  // expect 20 show memberships that do not count: one names another work, one holds an array where
  // a work id belongs. A deleted membership does count, by the stamp of its deletion (50).
  const Case cases[] = {
      {"the work's own newest field", {}, {20, 0, DEV}},
      {"a newer field of another work of the group", {work(30, "b", "page", "3"), same(25, "a", "b")}, {30, 0, DEV}},
      {"a membership filed later",
       {member(40, "m", "collection", "c"), member(41, "m", "work", "a")},
       {41, 0, DEV}},
      {"a membership taken out later",
       {member(40, "m", "collection", "c"), member(41, "m", "work", "a"), member(50, "m", "deleted", true)},
       {50, 0, DEV}},
      {"a membership of a merged-away id",
       {work(5, "b", "page", "3"), same(6, "a", "b"), member(45, "m", "work", "b")},
       {45, 0, DEV}},
      {"a membership of another work", {work(5, "z", "title", "Z"), member(45, "m", "work", "z")}, {20, 0, DEV}},
      {"a membership whose work is no text", {member(45, "m", "work", Json::array({"a"}))}, {20, 0, DEV}},
      {"the device breaks a tie",
       {Entry::make(Hlc{20, 0, "bbbbbbbbbbbb"}, Kind::work, "a", "volume", "1")},
       {20, 0, "bbbbbbbbbbbb"}},
  };
  for (const Case& c : cases) {
    // Every case starts from these two entries of a. The extras are appended without sorting, so a
    // later entry in the log may have an older stamp, as with 30 before 25.
    std::vector<Entry> log{work(10, "a", "title", "T"), work(20, "a", "issue", "2")};
    log.insert(log.end(), c.extra.begin(), c.extra.end());
    auto envelope = embed(log, {"a"});
    ASSERT_TRUE(envelope) << c.what << ": " << envelope.error().text;
    EXPECT_EQ(envelope->works.at(0).hlc, c.newest) << c.what;
  }
}

// ---- Entries of a carried work ----------------------------------------------

TEST(DocumentEntries, FieldsInByteOrderThenTheKeys) {
  // The carried stamp is far ahead of the 1000 used below and comes from another device, so it
  // would show at once if it reached the entries.
  DocumentWork carried{"W", Hlc{999999, 9, "ffffffffffff"},
                       Fields{{"title", "Gardens"}, {"DOI", "10.1/X"}, {"ISBN", "978-0-306-40615-7"}},
                       {{"doi", "10.1/x", 0}, {"title-author", "carried|key", 2}}};
  Clock clock(DEV);
  auto entries = std::move(carried).into_entries(clock, 1000);
  // The carried doi of keying 0 keeps the fresh doi out; the isbn is new.
  const Json keys = document::keys_json(std::vector<Key>{
      {"doi", "10.1/x", 0}, {"title-author", "carried|key", 2}, {"isbn", "9780306406157", 2}});
  // Byte order puts upper case first: DOI, ISBN, title, with keys last. The fresh keys come from
  // the fields in normal form: 978-0-306-40615-7 loses its hyphens, and DOI 10.1/X would become
  // 10.1/x.
  const std::vector<std::pair<std::string, Json>> expected{
      {"DOI", "10.1/X"}, {"ISBN", "978-0-306-40615-7"}, {"title", "Gardens"}, {"keys", keys}};
  EXPECT_EQ(fields_of(entries, "W"), expected);
  // Stamped by the clock at now; the carried stamp plays no part.
  EXPECT_EQ(entries.front().hlc, (Hlc{1000, 0, DEV}));
  // Four entries share millisecond 1000, so the counter runs 0, 1, 2, 3 to keep their stamps apart
  // and ascending.
  EXPECT_EQ(clock.counter, 3);
}

TEST(DocumentEntries, PurgesAndRedirectsAreNeverWritten) {
  struct Case {
    Fields work;
    std::vector<std::string> fields;
  };
  // Purging or redirecting is a decision of the library that made it. Those two fields drop out
  // while their neighbours stay, deleted among them; a work holding nothing else gives no entries
  // at all.
  const Case cases[] = {
      {{{"purged", true}, {"title", "T"}, {"deleted", true}}, {"deleted", "title"}},
      {{{"redirect_to", "01HWA00000000000000000000A"}, {"title", "T"}}, {"title"}},
      {{{"purged", true}, {"redirect_to", "x"}}, {}},
      // Every other field is written as it comes.
      {{{"date-added", "2000-01-01T00:00:00Z"}, {"keys", Json::array()}, {"rating", 3}, {"read-state", "read"}},
       {"date-added", "keys", "rating", "read-state"}},
  };
  for (const Case& c : cases) {
    Clock clock(DEV);
    auto entries = document::into_entries(DocumentWork{"W", {}, c.work, {}}, clock, 5);
    std::vector<std::string> fields;
    for (const Entry& e : entries) fields.push_back(e.field);
    EXPECT_EQ(fields, c.fields) << Json(c.work);
  }
}

TEST(DocumentEntries, ALaterKeysEntrySupersedesACarriedOne) {
  const Json stale = Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1/old"}}});
  Clock clock(DEV);
  // The work has a keys field among its plain fields and a DOI that yields a fresh key. The plain
  // field is written in byte order after DOI, and the computed list follows as the last entry.
  auto entries = document::into_entries(DocumentWork{"W", {}, Fields{{"DOI", "10.1/new"}, {"keys", stale}}, {}},
                                        clock, 5);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].field, "keys");
  EXPECT_EQ(entries[1].value, stale);
  EXPECT_EQ(entries[2].field, "keys");
  EXPECT_EQ(entries[2].value, document::keys_json(std::vector<Key>{{"doi", "10.1/new", 2}}));
  // Both keys entries have millisecond 5, with counters 1 and 2. Folding them checks that the
  // computed list wins by its stamp and not just by its place in the vector.
  const Fold folded = fold::fold(entries);
  EXPECT_EQ(*folded.works.at("W").get("keys"), entries[2].value);
}

TEST(DocumentEntries, NoKeysNoKeysEntry) {
  Clock clock(DEV);
  // A title by itself yields no key, and then no keys entry is written, not even one with an empty
  // list.
  auto entries = document::into_entries(DocumentWork{"W", {}, Fields{{"title", "T"}}, {}}, clock, 5);
  EXPECT_EQ(fields_of(entries, "W"), (std::vector<std::pair<std::string, Json>>{{"title", "T"}}));
  Clock empty_clock(DEV);
  EXPECT_TRUE(document::into_entries(DocumentWork{"W", {}, {}, {}}, empty_clock, 5).empty());
}

// ---- Taking carried works in ------------------------------------------------------

namespace {

using filing_fixture::A;
using filing_fixture::B;
using filing_fixture::NOW;
using filing_fixture::Row;

// Compared in full, so a change to the wording in the import must be made here too.
const std::string REASON = "its id cannot be a library id, so the document's citations could not point at it";

// Inside this fixture the bare name FromDocument means the test class, so the result type of the
// call needs its import:: prefix.
class FromDocument : public filing_fixture::LibraryTest {
 protected:
  // The works are taken by value and moved on, which lets the test of very deep values pass them
  // through without a copy.
  Result<import::FromDocument> take_in(std::vector<DocumentWork> carried) {
    return import::from_document(library, std::move(carried), NOW);
  }
  // What the call wrote for works, past the author entry it may add.
  std::vector<Row> work_rows(std::size_t skip = 0) {
    std::vector<Row> rows;
    // A Row holds entity, id, field and value in that order. The filter drops entries of other
    // kinds, so the tests need not know whether an author entry was added.
    for (Row& row : written(skip))
      if (std::get<0>(row) == "work") rows.push_back(std::move(row));
    return rows;
  }
};

// Works made here share one stamp, so no result below can depend on which carried work is newer.
DocumentWork carried(std::string id, Fields work = {{"title", "Carried"}}, std::vector<Key> keys = {}) {
  return DocumentWork{std::move(id), Hlc{1, 0, "ffffffffffff"}, std::move(work), std::move(keys)};
}

}  // namespace

TEST_F(FromDocument, IdsThatCannotBeLibraryIdsAreRefused) {
  // An id is refused when it is empty, holds a colon, or holds white space at the start, inside or
  // at the end. White space goes beyond ASCII: U+00A0 and U+3000 count too.
  const std::vector<std::string> refused{"", "a:b", ":", "with\ttab", "no\u00a0break", " lead", "line\n",
                                         "ideographic\u3000space"};
  std::vector<DocumentWork> works;
  for (const std::string& id : refused) works.push_back(carried(id));
  // The good id comes last, so the refusals before it must not end the call.
  works.push_back(carried("fine-id"));
  auto result = take_in(std::move(works));
  ASSERT_TRUE(result) << result.error().text;
  std::vector<std::pair<std::string, std::string>> expected;
  for (const std::string& id : refused) expected.emplace_back(id, REASON);
  EXPECT_EQ(result->refused, expected);
  EXPECT_EQ(result->added, (std::vector<std::string>{"fine-id"}));
  for (const Row& row : work_rows()) EXPECT_EQ(std::get<1>(row), "fine-id");
}

TEST_F(FromDocument, AnUnknownWorkIsAddedUnderItsOwnId) {
  auto result = take_in({carried("doc-work",
                                 Fields{{"title", "Gardens"}, {"DOI", "10.1/X"}, {"date-added", "1999-01-01T00:00:00Z"}},
                                 {{"title-author", "carried|key", 0}})});
  ASSERT_TRUE(result) << result.error().text;
  // The three lists are added, restored and refused, in that order.
  EXPECT_EQ(*result, (import::FromDocument{{"doc-work"}, {}, {}}));
  const Json keys = document::keys_json(std::vector<Key>{{"title-author", "carried|key", 0}, {"doi", "10.1/x", 2}});
  // date-added is written twice. The carried 1999 value goes in with the other fields, then the
  // import adds the time of the call. The second must come later, or the library would show when
  // the document's source got the work.
  EXPECT_EQ(work_rows(), (std::vector<Row>{{"work", "doc-work", "DOI", "10.1/X"},
                                           {"work", "doc-work", "date-added", "1999-01-01T00:00:00Z"},
                                           {"work", "doc-work", "title", "Gardens"},
                                           {"work", "doc-work", "keys", keys},
                                           {"work", "doc-work", "date-added", "2024-05-01T10:00:00Z"}}));
  const auto work = state().work("doc-work");
  ASSERT_TRUE(work);
  EXPECT_EQ(*work->get("date-added"), "2024-05-01T10:00:00Z");
  EXPECT_FALSE(work->deleted);
}

TEST_F(FromDocument, ACarriedWorkNeitherMergesNorPurges) {
  add_work(A);
  auto result = take_in({carried("doc-work", Fields{{"title", "T"}, {"redirect_to", A}, {"purged", true}})});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->added, (std::vector<std::string>{"doc-work"}));
  const Fold fold = state();
  // Had redirect_to been written, doc-work would resolve to A; had purged been written, the fold
  // would drop the work.
  EXPECT_EQ(fold.resolve("doc-work"), "doc-work");
  EXPECT_EQ(fold.resolve(A), A);
  EXPECT_TRUE(fold.works.contains("doc-work"));
  EXPECT_FALSE(fold.purged.contains("doc-work"));
  for (const Row& row : work_rows()) EXPECT_TRUE(std::get<2>(row) != "redirect_to" && std::get<2>(row) != "purged");
}

TEST_F(FromDocument, ATrashedWorkIsTakenOutOfTheTrashAndKeepsItsFields) {
  add_work(A);
  trash(A);
  auto result = take_in({carried(A, Fields{{"title", "Other title"}})});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, (import::FromDocument{{}, {A}, {}}));
  // A single row: the carried title is not written, so what this library holds wins over the
  // document, and the work comes back as it was when trashed.
  EXPECT_EQ(work_rows(), (std::vector<Row>{{"work", A, "deleted", false}}));
  const auto work = state().work(A);
  ASSERT_TRUE(work);
  EXPECT_FALSE(work->deleted);
  EXPECT_EQ(*work->get("title"), "Title of " + A);
}

TEST_F(FromDocument, EveryTrashedWorkOfTheGroupLeavesTheTrash) {
  struct Case {
    const char* what;
    std::vector<std::string> trashed;
    std::string carried_id;
    std::vector<Row> rows;
  };
  // The flag is cleared on both works of the group, even on one that never had it: with only B
  // trashed, A gets deleted false too. The carried id is written first, then the other.
  const Case cases[] = {
      {"the other work holds the flag", {B}, A, {{"work", A, "deleted", false}, {"work", B, "deleted", false}}},
      {"carried under the merged-away id", {A}, B, {{"work", B, "deleted", false}, {"work", A, "deleted", false}}},
      {"both hold it", {A, B}, A, {{"work", A, "deleted", false}, {"work", B, "deleted", false}}},
  };
  for (const Case& c : cases) {
    // Each case needs its own library, since the rows are compared in full and a group restored by
    // the case before would be live.
    restart();
    add_work(A);
    add_work(B);
    merge(A, B);
    for (const std::string& id : c.trashed) trash(id);
    auto result = take_in({carried(c.carried_id)});
    ASSERT_TRUE(result) << c.what << ": " << result.error().text;
    // The list names the id the document used, even where that id was merged away, so the caller
    // can match it with its own works.
    EXPECT_EQ(result->restored, (std::vector<std::string>{c.carried_id})) << c.what;
    EXPECT_EQ(work_rows(), c.rows) << c.what;
    const auto work = state().work(c.carried_id);
    ASSERT_TRUE(work) << c.what;
    EXPECT_FALSE(work->deleted) << c.what;
  }
}

TEST_F(FromDocument, ALiveWorkIsLeftAlone) {
  add_work(A);
  add_work(B);
  merge(A, B);
  auto result = take_in({carried(A, Fields{{"title", "Other"}}), carried(B)});
  ASSERT_TRUE(result) << result.error().text;
  // A live work lands in none of the three lists, whether its title differs (A) or it is part of a
  // merged group (B).
  EXPECT_EQ(*result, import::FromDocument{});
  EXPECT_TRUE(work_rows().empty());
}

TEST_F(FromDocument, AllListsInOneCallJudgedAgainstTheStateBefore) {
  add_work(A);
  add_work(B);
  trash(B);
  // Both repeats are judged by the library as it was before the call. The second new is added
  // again, though the first has just been accepted, and the second B is restored again.
  auto result = take_in({carried("new"), carried(A), carried(B), carried("bad:id"), carried("new"), carried(B)});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->added, (std::vector<std::string>{"new", "new"}));
  EXPECT_EQ(result->restored, (std::vector<std::string>{B, B}));
  EXPECT_EQ(result->refused, (std::vector<std::pair<std::string, std::string>>{{"bad:id", REASON}}));
  // One append: every work entry of the call sits in one run of stamps.
  auto read = library.read();
  ASSERT_TRUE(read);
  std::vector<std::string> fields;
  // The works set up by add_work and trash are missing from the expected list, so the device must
  // tell the call's own entries from theirs.
  for (const Entry& e : read->entries)
    if (e.hlc.device == filing_fixture::DEVICE && e.entity == Entity(Kind::work)) fields.push_back(e.id + " " + e.field);
  // Entries follow the order of the carried list: new gives two, B one, then the same again, six
  // in all. The live A and the refused bad:id give none.
  EXPECT_EQ(fields, (std::vector<std::string>{"new title", "new date-added", B + " deleted", "new title",
                                              "new date-added", B + " deleted"}));
}

TEST_F(FromDocument, AnEmptyListWritesNoWork) {
  auto result = take_in({});
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, import::FromDocument{});
  // Work rows alone are checked, since the call may still add an author entry.
  EXPECT_TRUE(work_rows().empty());
}

TEST_F(FromDocument, AnUnreadableLibraryChangesNothing) {
  break_log();
  // Taken after the log is broken, so the comparison covers the call alone: it has to fail before
  // it writes anything.
  const auto before = snapshot();
  auto result = take_in({carried("new")});
  ASSERT_FALSE(result);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FromDocument, APurgedIdIsNotTakenBack) {
  // The fold drops every entry of a purged id, so writing one would add nothing.
  add_work(A);
  seed(Kind::work, A, "purged", true);
  auto result = take_in({carried(A), carried("new")});
  ASSERT_TRUE(result) << result.error().text;
  // The purged id is skipped without a word: it is neither added, restored nor refused, and the
  // next work is still taken.
  EXPECT_EQ(*result, (import::FromDocument{{"new"}, {}, {}}));
  for (const Row& row : work_rows()) EXPECT_EQ(std::get<1>(row), "new");
}

TEST_F(FromDocument, AValueNestedTooDeepIsRefusedAndNothingOfItWritten) {
  // A value n levels deep: arrays inside one another.
  const auto nested = [](std::size_t levels) {
    return Json::parse(std::string(levels, '[') + std::string(levels, ']'));
  };
  // Moved all the way: copying so deep a value is what must never happen.
  std::vector<DocumentWork> works;
  // 512 levels is the deepest value taken and 513 the first refused. The work at the limit comes
  // last, so it also shows that two refusals do not stop the call.
  for (auto [id, levels] : {std::pair<std::string, std::size_t>{"deep", 513}, {"deepest", 100000}, {"limit", 512}}) {
    Fields fields;
    fields.emplace("title", "T");
    fields.emplace("note", nested(levels));
    works.push_back(carried(id, std::move(fields)));
  }
  auto result = take_in(std::move(works));
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->added, (std::vector<std::string>{"limit"}));
  // The plain title beside the deep note is not written either: one value nested too deep refuses
  // the whole work.
  EXPECT_EQ(result->refused, (std::vector<std::pair<std::string, std::string>>{
                                 {"deep", std::string(import::NESTED_TOO_DEEP)},
                                 {"deepest", std::string(import::NESTED_TOO_DEEP)}}));
  for (const Row& row : work_rows()) EXPECT_EQ(std::get<1>(row), "limit");
  // What was written reads back whole, through the merged view.
  const auto work = state().work("limit");
  ASSERT_TRUE(work);
  EXPECT_EQ(*work->get("note"), nested(512));
  EXPECT_EQ(work->get("note")->dump(), std::string(512, '[') + std::string(512, ']'));
}
