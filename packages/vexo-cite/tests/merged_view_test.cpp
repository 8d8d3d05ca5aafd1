/*
 * Checks that works judged to be the same read as one merged work, and that new judgements are
 * written properly. The merged-view tests build a small log of entries, fold it and query the
 * result through its groups, merged works, key index and distinctness lookup. The millis given to
 * each entry decides which write wins, so the small numbers in the logs matter. The last test goes
 * the other way and has a clock stamp the entries of a new judgement.
 */
#include <gtest/gtest.h>

#include "entry_builders.hpp"

#include "vexo_cite/fold.hpp"

using namespace vexo_cite;

namespace {

using entry_builders::DEV;
using entry_builders::put;
using entry_builders::work;
// The pair's id is the two work ids with a colon between them, as in "a:b".
Entry same(std::uint64_t millis, std::string pair) { return put(millis, Kind::pair, std::move(pair), "relation", "same"); }
Entry distinct(std::uint64_t millis, std::string pair) {
  return put(millis, Kind::pair, std::move(pair), "relation", "distinct");
}
// A work's "keys" value is an array of objects, here holding a single key.
Json doi(std::string value) { return Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", std::move(value)}}}); }

}  // namespace

TEST(MergedView, WorkInNoGroup) {
  // Writing false to "deleted" still leaves a field with a stamp, but must not trash the work.
  const Fold f = fold::fold(std::vector<Entry>{work(1, "w", "title", "T"), work(2, "w", "deleted", false)});
  EXPECT_EQ(f.resolve("w"), "w");
  EXPECT_EQ(f.merges.component("w"), (std::vector<std::string>{"w"}));
  const auto merged = f.work("w");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->id, "w");
  EXPECT_EQ(merged->fields, f.works.at("w").json_fields());
  ASSERT_EQ(merged->stamps.size(), f.works.at("w").fields.size());
  for (const Field& field : f.works.at("w").fields) EXPECT_EQ(merged->stamps.at(std::string(field.name)), f.hlc(field.stamp));
  EXPECT_FALSE(merged->deleted);
  // An unknown id has no merged work, yet it still resolves to itself and forms a group of one, so
  // callers can resolve any id without looking it up first.
  EXPECT_FALSE(f.work("nothing"));
  EXPECT_EQ(f.resolve("nothing"), "nothing");
  EXPECT_EQ(f.merges.component("nothing"), (std::vector<std::string>{"nothing"}));
}

TEST(MergedView, FieldsOfTheGroupCombine) {
  struct Case {
    const char* what;
    std::uint64_t a_title_at, b_title_at;
    const char* title;
  };
  const Case cases[] = {
      {"the newer write wins", 1, 2, "from b"},
      {"the newer write wins on the representative too", 3, 2, "from a"},
      {"equal stamps: the earlier id of the group", 2, 2, "from a"},
  };
  for (const Case& c : cases) {
    // Only b has a volume, so finding "7" under both ids shows that fields are merged one by one,
    // not taken whole from the newest work.
    const Fold f = fold::fold(std::vector<Entry>{work(c.a_title_at, "a", "title", "from a"),
                                                 work(c.b_title_at, "b", "title", "from b"),
                                                 work(1, "b", "volume", "7"), same(5, "a:b")});
    for (const char* asked : {"a", "b"}) {
      const auto merged = f.work(asked);
      ASSERT_TRUE(merged) << c.what;
      EXPECT_EQ(merged->id, "a") << c.what;
      EXPECT_EQ(*merged->get("title"), c.title) << c.what;
      EXPECT_EQ(*merged->get("volume"), "7") << c.what;
    }
  }
}

TEST(MergedView, OnlyJudgedIdsAndPurgedMembers) {
  // "x" is named only by the judgement: the group is x and y, the view y's.
  const Fold only = fold::fold(std::vector<Entry>{work(1, "y", "title", "Y"), same(2, "x:y")});
  // The representative is the smallest id in byte order even when no work exists under it.
  EXPECT_EQ(only.resolve("y"), "x");
  EXPECT_EQ(only.work("y")->id, "x");
  EXPECT_EQ(*only.work("x")->get("title"), "Y");
  // With a purged, the judgement is gone and b stands alone.
  const Fold purged = fold::fold(std::vector<Entry>{work(1, "a", "title", "A"), work(1, "b", "title", "B"),
                                                    same(2, "a:b"), work(3, "a", "purged", true)});
  EXPECT_EQ(purged.resolve("b"), "b");
  EXPECT_EQ(purged.work("b")->id, "b");
  EXPECT_FALSE(purged.work("a"));
}

TEST(MergedView, TrashedMemberTrashesTheGroupAndHidesItsKeys) {
  // Only b is trashed, yet a's DOI must leave the index too. The ungrouped c shows that other
  // works keep their keys.
  const Fold f = fold::fold(std::vector<Entry>{work(1, "a", "keys", doi("10.1/a")), work(1, "b", "title", "B"),
                                               work(2, "b", "deleted", true), same(3, "a:b"),
                                               work(1, "c", "keys", doi("10.1/c"))});
  EXPECT_TRUE(f.work("a")->deleted);
  const KeyIndex index = f.by_key();
  EXPECT_FALSE(index.contains({"doi", "10.1/a"}));
  EXPECT_EQ(index.at({"doi", "10.1/c"}), "c");
}

TEST(MergedView, ByKey) {
  // Just the arxiv key is usable: the isbn value is a number and "doi" is a bare string. Bad items
  // are passed over without losing the rest of the array.
  Json odd = Json::array({{{"kind", "isbn"}, {"value", 9}}, "doi", {{"kind", "arxiv"}, {"value", "1234.5678"}}});
  const Fold f = fold::fold(std::vector<Entry>{
      work(1, "a", "keys", doi("10.1/shared")), work(1, "b", "keys", doi("10.1/shared")),
      work(1, "c", "keys", doi("10.1/c")), work(2, "d", "keys", doi("10.1/d")), same(3, "c:d"),
      work(1, "e", "keys", odd), work(1, "f", "keys", "not an array"), work(1, "g", "title", "no keys")});
  const KeyIndex index = f.by_key();
  EXPECT_EQ(index.at({"doi", "10.1/shared"}), "b");  // the later id in byte order
  // The group's "keys" is its newest write, and maps to the representative.
  EXPECT_EQ(index.at({"doi", "10.1/d"}), "c");
  // The write at 2 replaces the whole array written at 1; key lists within a group are not joined.
  EXPECT_FALSE(index.contains({"doi", "10.1/c"}));
  EXPECT_EQ(index.at({"arxiv", "1234.5678"}), "e");
  // The three are the shared DOI, d's DOI and the arxiv key; f and g add nothing.
  EXPECT_EQ(index.size(), 3u);
}

TEST(MergedView, DistinctnessBetweenGroups) {
  // a and c form one group and d stands alone, so the judgement on c:d also holds between a and d.
  // The a:x judgement sorts before c:d but concerns another pair of groups, so the lookup must
  // pass over it.
  std::vector<Entry> log = {work(1, "a", "title", "A"), work(1, "c", "title", "C"), work(1, "d", "title", "D"),
                            same(2, "a:c"), distinct(3, "c:d"), put(3, Kind::pair, "a:x", "relation", "distinct")};
  Fold f = fold::fold(log);
  const Thing* found = f.distinctness_for("a", "d");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "c:d");
  EXPECT_EQ(f.distinctness_for("d", "c"), found);
  EXPECT_EQ(f.distinctness_for("a", "c"), nullptr);
  log.push_back(put(4, Kind::pair, "c:d", "deleted", true));
  f = fold::fold(log);
  EXPECT_EQ(f.distinctness_for("a", "d"), nullptr);
}

TEST(MergedView, CanonicalPair) {
  EXPECT_EQ(fold::canonical_pair("b", "a"), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(fold::canonical_pair("a", "b"), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(fold::canonical_pair("a", "a"), (std::pair<std::string, std::string>{"a", "a"}));
  // Ids compare as unsigned bytes: 0xC3 comes after "z" (0x7A), whereas a signed char comparison
  // would put it first.
  EXPECT_EQ(fold::canonical_pair("z", "\xc3\xa9"), (std::pair<std::string, std::string>{"z", "\xc3\xa9"}));
}

TEST(Reconcile, JudgementEntries) {
  Clock clock(DEV);
  // The clock has seen 500 while the time passed in is 100, so new stamps must follow the observed
  // one, not the earlier time.
  clock.observe(Hlc{500, 3, DEV}, 100);
  const std::vector<document::Key> evidence = {{"doi", "10.1/x", 2}, {"isbn", "123", 0}};
  // The ids go in as B, A and come out as the canonical "A:B".
  const auto entries = reconcile::judgement_entries(clock, 100, "B", "A", "same", evidence).value();
  ASSERT_EQ(entries.size(), 3u);
  const char* fields[] = {"relation", "evidence", "keying"};
  const Json values[] = {"same", Json::array({"doi", "isbn"}), 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].entity, Entity(Kind::pair));
    EXPECT_EQ(entries[i].id, "A:B");
    EXPECT_EQ(entries[i].field, fields[i]);
    EXPECT_EQ(entries[i].value, values[i]);
    EXPECT_EQ(entries[i].hlc.device, DEV);
    if (i > 0) {
      EXPECT_LT(entries[i - 1].hlc, entries[i].hlc);
    }
  }
  EXPECT_LT((Hlc{500, 3, DEV}), entries[0].hlc);
  EXPECT_EQ(entries[2].line().value().find(R"("value":2,)") != std::string::npos, true);

  // A colon inside a work id would leave unclear where the pair's id divides.
  Clock untouched(DEV);
  const auto refused = reconcile::judgement_entries(untouched, 100, "A", "B:1", "distinct", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            Error::message("B:1 has a colon in it, and a pair's id is two work ids with one between them"));
  // The refusal comes before the clock moves, so a failed call uses up no stamp.
  EXPECT_EQ(untouched.millis, 0u);
}
