/*
 * Checks how a log of entries is folded into works, collections, notes and the other kinds. Each
 * test builds a small log with put, work or pair, runs fold::fold on it and looks at the resulting
 * Fold. The stamps passed to the helpers decide which write counts as newer, and a few tests put
 * entries out of stamp order to show that arrival order matters only between equal stamps. Later
 * tests cover what follows from the fields: trashing, purging with its cascade, merge groups and
 * the author at a given time.
 */
#include <gtest/gtest.h>

#include "vexo_cite/fold.hpp"

using namespace vexo_cite;

namespace {

// DEV_A sorts before DEV_B, and the case where the device breaks a tie in LastWriteWinsByStamp
// depends on that.
const std::string DEV_A = "aaaaaaaaaaaa";
const std::string DEV_B = "bbbbbbbbbbbb";

// Entries made with the same millis and no further arguments carry equal stamps, so their order in
// the log then decides between them.
Hlc at(std::uint64_t millis, std::uint16_t counter = 0, const std::string& device = DEV_A) {
  return Hlc{millis, counter, device};
}

// The schema is set after Entry::make, so a test can claim a schema other than the 1 used by
// default.
Entry put(Hlc stamp, Entity kind, std::string id, std::string field, Json value, std::uint32_t schema = 1) {
  Entry e = Entry::make(std::move(stamp), std::move(kind), std::move(id), std::move(field), std::move(value));
  e.schema = schema;
  return e;
}

Entry work(std::uint64_t millis, std::string id, std::string field, Json value) {
  return put(at(millis), Kind::work, std::move(id), std::move(field), std::move(value));
}

// The id is two ids joined by a colon, as in "a:b". The helper does not check this, which lets
// MergeEdges pass malformed ids.
Entry pair(std::uint64_t millis, std::string id, std::string field, Json value) {
  return put(at(millis), Kind::pair, std::move(id), std::move(field), std::move(value));
}

using Group = std::vector<std::string>;

}  // namespace

TEST(Fold, EmptyLog) {
  const Fold f = fold::fold({});
  EXPECT_TRUE(f.works.empty() && f.collections.empty() && f.notes.empty() && f.attachments.empty() &&
              f.memberships.empty() && f.pairs.empty() && f.purged.empty() && f.purged_blobs.empty() &&
              f.authors.empty() && f.merges.representative.empty() && f.merges.members.empty() &&
              f.merges.dissolved.empty());
  EXPECT_EQ(f.skipped, 0u);
}

TEST(Fold, SkipsLaterSchemasAndUnknownKinds) {
  const std::vector<Entry> log = {
      put(at(1), Kind::work, "W", "title", "new schema", 2),
      put(at(2), Entity::Other("tag"), "T", "name", "x"),
      put(at(3), Entity::Other("Work"), "W", "title", "capital"),
      put(at(4), Kind::log, DEV_A, "colour", "blue"),  // ignored, not counted
      put(at(5), Kind::collection, "C", "name", "old schema", 0),
  };
  const Fold f = fold::fold(log);
  // The three are the entry of schema 2, the kind "tag" and the kind "Work", since kinds are
  // matched with their case. Schema 0 is older than the current one and is folded, so the
  // collection below exists.
  EXPECT_EQ(f.skipped, 3u);
  EXPECT_TRUE(f.works.empty());
  // A log entry whose field is not "author" leaves no mark, not even an empty list for its device.
  EXPECT_TRUE(f.authors.empty());
  ASSERT_EQ(f.collections.size(), 1u);
  EXPECT_EQ(*f.collections.at("C").get("name"), "old schema");
}

TEST(Fold, LastWriteWinsByStamp) {
  struct Case {
    const char* what;
    std::vector<Entry> log;
    Json title;
    Hlc stamp;
  };
  // Stamps compare by millis, then counter, then device. In all but the first and last case the
  // winner stands first in the log, so a fold that simply took the last entry would fail them.
  const Case cases[] = {
      {"equal stamps: the later in the input wins",
       {work(5, "W", "title", "first"), work(5, "W", "title", "second")}, "second", at(5)},
      {"an older stamp arriving later loses",
       {work(9, "W", "title", "new"), work(3, "W", "title", "lagging")}, "new", at(9)},
      {"the counter orders equal millis",
       {put(at(5, 2), Kind::work, "W", "title", "c2"), put(at(5, 1), Kind::work, "W", "title", "c1")}, "c2", at(5, 2)},
      {"the device orders equal millis and counters",
       {put(at(5, 0, DEV_B), Kind::work, "W", "title", "b"), put(at(5, 0, DEV_A), Kind::work, "W", "title", "a")},
       "b", at(5, 0, DEV_B)},
      {"null is a value like any other",
       {work(1, "W", "title", "t"), work(2, "W", "title", nullptr)}, nullptr, at(2)},
  };
  for (const Case& c : cases) {
    const Fold f = fold::fold(c.log);
    const Thing& w = f.works.at("W");
    EXPECT_EQ(*w.get("title"), c.title) << c.what;
    // The stamp has to come from the winning write as well; a stale one would let a later
    // comparison pick the wrong value. A field holds a handle that only its own fold can turn back
    // into a stamp.
    EXPECT_EQ(f.hlc(w.field("title")->stamp), c.stamp) << c.what;
    EXPECT_EQ(w.id, "W");
  }
}

TEST(Fold, ThingsByKindWithFieldsInByteOrder) {
  const std::vector<Entry> log = {
      work(1, "W2", "title", "b"), work(1, "W1", "title", "a"), work(2, "W1", "Zed", 1), work(2, "W1", "abc", 2),
      put(at(3), Kind::note, "N", "body", "text"), put(at(3), Kind::membership, "M", "work", "W1"),
      put(at(3), Kind::attachment, "A", "name", "f.pdf"), put(at(3), Kind::pair, "W1:W2", "relation", "same"),
  };
  const Fold f = fold::fold(log);
  ASSERT_EQ(f.works.size(), 2u);
  // W2 was written first, yet W1 comes first: things are iterated in id order, not in order of
  // arrival.
  EXPECT_EQ(f.works.begin()->id, "W1");
  std::vector<std::string> names;
  for (const Field& field : f.works.at("W1").fields) names.emplace_back(field.name);
  // Upper-case letters have smaller byte values than lower-case ones, so "Zed" comes before "abc".
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "abc", "title"}));
  EXPECT_EQ(f.notes.size() + f.memberships.size() + f.attachments.size() + f.pairs.size(), 4u);
  // An absent name or id shows in three ways: get gives an empty result, find gives a null pointer
  // and at throws.
  EXPECT_FALSE(f.works.at("W1").get("missing"));
  EXPECT_EQ(f.works.find("W3"), nullptr);
  EXPECT_THROW(f.works.at("W3"), std::out_of_range);
}

TEST(Fold, DeletedIsTheCurrentValueBeingTrue) {
  struct Case {
    const char* what;
    std::vector<Json> writes;  // in stamp order
    bool deleted;
  };
  const Case cases[] = {
      {"true", {true}, true},
      {"true, then a string", {true, "yes"}, false},
      {"true, then false", {true, false}, false},
      {"true, then null", {true, nullptr}, false},
      {"a number", {1}, false},
      {"false, then true", {false, true}, true},
  };
  for (const Case& c : cases) {
    std::vector<Entry> log;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      // The stamps rise with i, so the last value in writes is the current one. The collection
      // gets the same writes to show that the rule is not special to works.
      log.push_back(work(10 + i, "W", "deleted", c.writes[i]));
      log.push_back(put(at(10 + i), Kind::collection, "C", "deleted", c.writes[i]));
    }
    const Fold f = fold::fold(log);
    EXPECT_EQ(f.works.at("W").deleted, c.deleted) << c.what;
    EXPECT_EQ(f.collections.at("C").deleted, c.deleted) << c.what;
  }
  // A lagging write of an older stamp does not bring the flag back.
  const Fold lag = fold::fold(std::vector<Entry>{work(5, "W", "deleted", false), work(4, "W", "deleted", true)});
  // The true at stamp 4 loses to the false at stamp 5 although it comes last in the log.
  EXPECT_FALSE(lag.works.at("W").deleted);
}

TEST(Fold, PurgedStaysPurged) {
  const Fold f = fold::fold(std::vector<Entry>{
      work(1, "P", "title", "t"), work(2, "P", "purged", true), work(3, "P", "purged", false),
      work(1, "S", "purged", "true"), work(1, "N", "purged", 1)});
  // Unlike "deleted", a purge is not undone by a newer false: the true at stamp 2 holds against
  // the false at stamp 3. The string "true" and the number 1 do not count as true.
  EXPECT_EQ(f.purged, (IdSet{"P"}));
  EXPECT_FALSE(f.works.contains("P"));
  // Values of another type are folded as the field's value and purge nothing.
  EXPECT_EQ(*f.works.at("S").get("purged"), "true");
  EXPECT_TRUE(f.works.contains("N"));
  // An older "purged" arriving later still purges.
  const Fold late = fold::fold(std::vector<Entry>{work(9, "L", "title", "t"), work(1, "L", "purged", true)});
  EXPECT_TRUE(late.purged.contains("L"));
  EXPECT_TRUE(late.works.empty());
}

TEST(Fold, PurgeCascade) {
  // The purge of P stands last and has the newest stamp, so the things that hang on P are already
  // in the log when it comes. Each kind has one that must go and one that must stay. N3 names P
  // inside an array, which is no link to a work, and the pair "P" has no colon and so names no two
  // works.
  const std::vector<Entry> log = {
      work(1, "P", "title", "gone"), work(1, "Q", "title", "kept"),
      put(at(1), Kind::collection, "C", "name", "Reading"),
      put(at(2), Kind::note, "N1", "work", "P"), put(at(2), Kind::note, "N2", "work", "Q"),
      put(at(2), Kind::note, "N3", "work", Json::array({"P"})),
      put(at(2), Kind::membership, "M1", "work", "P"), put(at(2), Kind::membership, "M1", "collection", "C"),
      put(at(2), Kind::membership, "M2", "work", "Q"),
      put(at(2), Kind::attachment, "A1", "work", "P"), put(at(2), Kind::attachment, "A1", "blob", "blob-live"),
      put(at(2), Kind::attachment, "A2", "work", "P"), put(at(2), Kind::attachment, "A2", "blob", "blob-detached"),
      put(at(3), Kind::attachment, "A2", "deleted", true),
      put(at(2), Kind::attachment, "A3", "work", "P"), put(at(2), Kind::attachment, "A3", "blob", 7),
      put(at(2), Kind::attachment, "A4", "work", "Q"), put(at(2), Kind::attachment, "A4", "blob", "blob-other"),
      pair(2, "P:Q", "relation", "same"), pair(2, "A:P", "relation", "distinct"), pair(2, "Q:R", "relation", "same"),
      pair(2, "P", "relation", "same"),
      work(4, "P", "purged", true),
  };
  const Fold f = fold::fold(log);
  EXPECT_FALSE(f.works.contains("P"));
  EXPECT_TRUE(f.works.contains("Q"));
  EXPECT_TRUE(f.collections.contains("C"));
  // Collects ids in iteration order, so the comparisons below check the order as well as the
  // content.
  auto keys = [](const Things& things) {
    std::vector<std::string> out;
    for (const Thing& thing : things) out.emplace_back(thing.id);
    return out;
  };
  EXPECT_EQ(keys(f.notes), (std::vector<std::string>{"N2", "N3"}));
  EXPECT_EQ(keys(f.memberships), (std::vector<std::string>{"M2"}));
  EXPECT_EQ(keys(f.attachments), (std::vector<std::string>{"A4"}));
  // A2 was trashed before the purge, but its blob is still listed. The blob of A3 is the number 7
  // and adds nothing, while the blob of A4 belongs to Q and is left alone.
  EXPECT_EQ(f.purged_blobs, (IdSet{"blob-detached", "blob-live"}));
  EXPECT_EQ(keys(f.pairs), (std::vector<std::string>{"P", "Q:R"}));
  // The "same" judgement went with the purged work: Q is grouped only with R.
  EXPECT_EQ(f.merges.members.at("Q"), (Group{"Q", "R"}));
}

TEST(Fold, MergesGroupAndDissolve) {
  // The pairs a:b and b:c share b, so they chain into one group although no entry joins a and c
  // directly. The smallest id, a, represents it.
  const std::vector<Entry> same = {pair(1, "a:b", "relation", "same"), pair(1, "b:c", "relation", "same")};
  {
    const Fold f = fold::fold(same);
    for (const char* id : {"a", "b", "c"}) EXPECT_EQ(f.merges.representative.at(id), "a");
    EXPECT_EQ(f.merges.members.size(), 1u);
    EXPECT_EQ(f.merges.members.at("a"), (Group{"a", "b", "c"}));
    EXPECT_TRUE(f.merges.dissolved.empty());
  }
  auto with_distinct = same;
  // This contradicts the chain, as a and c are in one group through b. The whole group then falls
  // apart, not just the link between a and c.
  with_distinct.push_back(pair(2, "a:c", "relation", "distinct"));
  {
    const Fold f = fold::fold(with_distinct);
    for (const std::string id : {"a", "b", "c"}) {
      EXPECT_EQ(f.merges.representative.at(id), id);
      // After dissolving, each id still has an entry of its own, as a group of one under itself.
      EXPECT_EQ(f.merges.members.at(id), (Group{id}));
    }
    EXPECT_EQ(f.merges.dissolved, (IdSet{"a", "b", "c"}));
  }
  auto restored = with_distinct;
  // The log only grows, so the judgement is taken back by trashing the pair. Its relation still
  // reads "distinct", but a deleted pair has no say and the group forms again.
  restored.push_back(pair(3, "a:c", "deleted", true));
  {
    const Fold f = fold::fold(restored);
    EXPECT_EQ(f.merges.members.at("a"), (Group{"a", "b", "c"}));
    EXPECT_TRUE(f.merges.dissolved.empty());
  }
}

TEST(Fold, MergeEdges) {
  struct Case {
    const char* what;
    std::vector<Entry> log;
    // The complete expected map, where an empty one means that no group forms at all.
    std::map<std::string, Group> members;
  };
  // A pair joins when its relation is the string "same", its id has a colon and it is not deleted.
  // A redirect joins like such a pair: z redirecting to y gives the group y, z under y, the
  // smaller id.
  const Case cases[] = {
      {"the order in the pair id does not matter", {pair(1, "b:a", "relation", "same")}, {{"a", {"a", "b"}}}},
      {"a distinct pair across groups changes nothing",
       {pair(1, "a:b", "relation", "same"), pair(1, "c:d", "relation", "same"), pair(1, "a:d", "relation", "distinct")},
       {{"a", {"a", "b"}}, {"c", {"c", "d"}}}},
      {"a newer distinct on the same pair undoes it",
       {pair(1, "a:b", "relation", "same"), pair(2, "a:b", "relation", "distinct")}, {}},
      {"a deleted same pair joins nothing",
       {pair(1, "a:b", "relation", "same"), pair(2, "a:b", "deleted", true)}, {}},
      {"a relation that is not a string joins nothing", {pair(1, "a:b", "relation", Json::array({"same"}))}, {}},
      {"a pair id without a colon joins nothing", {pair(1, "ab", "relation", "same")}, {}},
      {"a pair of an id with itself is a group of one", {pair(1, "a:a", "relation", "same")}, {{"a", {"a"}}}},
      {"the cut is at the first colon", {pair(1, "a:b:c", "relation", "same")}, {{"a", {"a", "b:c"}}}},
      {"a redirect joins, trashed or not",
       {work(1, "z", "redirect_to", "y"), work(1, "z", "deleted", true)}, {{"y", {"y", "z"}}}},
      {"a redirect to a purged work joins nothing",
       {work(1, "z", "redirect_to", "y"), work(1, "y", "purged", true)}, {}},
      {"a redirect that is not a string joins nothing", {work(1, "z", "redirect_to", 5)}, {}},
  };
  for (const Case& c : cases) {
    const Fold f = fold::fold(c.log);
    // The expected map is rebuilt with the comparator that members uses, since maps of different
    // comparator types cannot be compared. Whole maps are compared, so an unexpected extra group
    // fails too.
    EXPECT_EQ(f.merges.members, (std::map<std::string, Group, std::less<>>(c.members.begin(), c.members.end())))
        << c.what;
  }
}

TEST(Fold, AuthorOf) {
  const std::vector<Entry> log = {
      put(at(10), Kind::log, DEV_A, "author", "Ada"),
      put(at(20), Kind::log, DEV_A, "author", nullptr),
      put(at(30), Kind::log, DEV_A, "author", "Grace"),
      put(at(30), Kind::log, DEV_A, "author", "Hedy"),
      put(at(40), Kind::log, DEV_A, "author", 12),
  };
  const Fold f = fold::fold(log);
  // Each write leaves a mark, including the null, the number and both writes at millis 30; nothing
  // is folded down to the last value.
  ASSERT_EQ(f.authors.at(DEV_A).size(), 5u);
  struct Case {
    Hlc stamp;
    std::optional<std::string> name;
  };
  // The name is taken from the last mark at or before the stamp, among the marks of the stamp's
  // own device. So 15 gives Ada from the mark at 10, and 30 gives Hedy, the later of two equal
  // marks. A null or a number ends the earlier name, which is why 25 and 40 give none.
  const Case cases[] = {
      {at(9), std::nullopt},       {at(10), "Ada"},     {at(15, 3), "Ada"}, {at(20), std::nullopt},
      {at(25), std::nullopt},      {at(30), "Hedy"},    {at(35), "Hedy"},   {at(40), std::nullopt},
      {at(15, 0, DEV_B), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(f.author_of(c.stamp), c.name) << c.stamp.fmt();
}
