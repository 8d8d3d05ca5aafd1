/*
 * Exercises duplicate detection end to end: which works get proposed as pairs, how merging settles
 * their fields, and what the judgements do in a library on disk. The in-memory tests append
 * stamped entries to a log, fold it and hand the fold to the proposing or merging code. The disk
 * tests write the same kind of log into a temporary library, where keys derived from a DOI exist
 * only after a rekey, and then merge, split and read the state back. The later tests compare kept,
 * incrementally updated answers with a fresh index. Kept state outlives a single test, so those
 * that depend on it forget it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "vexo_cite/dedup.hpp"
#include "vexo_cite/dedup_index.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/rekey.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"

using test_support::TempFolder;

using namespace vexo_cite;
using document::Key;

namespace {

// The device part of stamps made in memory. TempLibrary swaps it for the library's own device
// before anything reaches the disk.
const std::string DEV = "0123456789ab";

// Entries built in memory with ascending stamps.
struct Log {
  // The order of this list is the order of time, so when a field is put twice the later call is
  // the newer value.
  std::vector<Entry> entries;
  std::uint64_t ms = 1000;
  // Takes the next millisecond and leaves the counter at 0, so no two entries of one log share a
  // stamp. Tests rely on this to decide which value is newest.
  void put(Kind kind, const std::string& id, const std::string& field, Json value) {
    entries.push_back(Entry::make(Hlc{ms++, 0, DEV}, kind, id, field, std::move(value)));
  }
  // Writes one entry per field, each with its own stamp, as the fields of a work are folded
  // separately.
  void work(const std::string& id, Fields fields) {
    for (auto& [name, value] : fields) put(Kind::work, id, name, value);
  }
  // Stores keys directly, without deriving them from other fields. A second call for the same work
  // replaces its whole list, so a test must repeat the keys it wants to keep.
  void keys(const std::string& id, std::vector<Key> keys) { put(Kind::work, id, "keys", Json(keys)); }
  // A judgement is three entries under one pair id. A test can later overwrite one field, such as
  // the keying, and leave the relation and evidence standing. Keying is taken as Json so that
  // values of other types can be stored too.
  void judge(const std::string& a, const std::string& b, const std::string& relation, Json evidence, Json keying = 2) {
    const std::string pid = entry::pair_id(a, b).value();
    put(Kind::pair, pid, "relation", relation);
    put(Kind::pair, pid, "evidence", std::move(evidence));
    put(Kind::pair, pid, "keying", std::move(keying));
  }
  Fold fold() const { return fold::fold(entries); }
};

Key key(std::string kind, std::string value, std::uint32_t keying = 2) { return Key{kind, value, keying}; }
// The given name is "A" for everyone, so only the family names and their number can tell two
// author lists apart.
Json authors(std::initializer_list<std::string> families) {
  Json list = Json::array();
  for (const auto& f : families) list.push_back({{"family", f}, {"given", "A"}});
  return list;
}

// The folder is declared before the library, so it is removed only after the library object is
// gone. The store variable is set before the library is created, and it stays set in the process
// until the next TempLibrary overwrites it.
struct TempLibrary {
  TempFolder scratch;
  Library library;
  TempLibrary() {
    ::setenv("SCRIVELA_STORE", (scratch / "store").c_str(), 1);
    library = Library::create(scratch / "lib").value();
  }
  // Works on copies, so the caller's log keeps its own device and can be written from again. A
  // failed assertion here returns from this helper only; the test that called it carries on,
  // marked as failed.
  void write(const Log& log) {
    std::vector<Entry> mine;
    for (Entry e : log.entries) {
      e.hlc.device = library.device;
      mine.push_back(std::move(e));
    }
    ASSERT_TRUE(filing::write(library, std::move(mine)));
  }
  // Counts the entries read back from the log. Comparing two counts shows whether a call that
  // should do nothing really wrote nothing.
  std::size_t lines() { return library.read().value().entries.size(); }
};

}  // namespace

TEST(Propose, SharedKeysPairEveryTwoWorks) {
  Log log;
  for (std::string id : {"w1", "w2", "w3"}) log.keys(id, {key("doi", "10.1/x")});
  auto proposals = dedup::propose(log.fold());
  ASSERT_EQ(proposals.size(), 3u);
  // Three works under one key give 3 * 2 / 2 = 3 pairs, each with the smaller id first and the
  // list sorted by both ids.
  const std::vector<std::pair<std::string, std::string>> want = {{"w1", "w2"}, {"w1", "w3"}, {"w2", "w3"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::pair(proposals[i].a, proposals[i].b), want[i]);
    EXPECT_EQ(proposals[i].kinds(), std::vector<std::string>{"doi"});
    EXPECT_TRUE(proposals[i].strong);
  }
}

TEST(Propose, StrengthOrderAndKeying) {
  Log log;
  // The stored keyings differ, 1 on one side and 2 on the other, yet the keys still match: kind
  // and value decide. A shared title-author key alone is weak evidence.
  log.keys("a", {key("title-author", "t|x", 1)});
  log.keys("b", {key("title-author", "t|x")});
  auto weak = dedup::propose(log.fold());
  ASSERT_EQ(weak.size(), 1u);
  EXPECT_FALSE(weak[0].strong);
  EXPECT_EQ(weak[0].keys, (std::vector<Key>{key("title-author", "t|x", 2)}));  // evidence always keying 2

  // One strong kind makes the whole proposal strong. The two works store their keys in opposite
  // orders, so the order of kinds checked below cannot come from both lists.
  log.keys("a", {key("title-author", "t|x"), key("isbn", "9780306406157")});
  log.keys("b", {key("isbn", "9780306406157"), key("title-author", "t|x")});
  auto strong = dedup::propose(log.fold());
  ASSERT_EQ(strong.size(), 1u);
  EXPECT_TRUE(strong[0].strong);
  EXPECT_EQ(strong[0].kinds(), (std::vector<std::string>{"isbn", "title-author"}));
}

TEST(Propose, LeavesOutTrashMergedMembersAndBadKeys) {
  Log log;
  // Four works under one DOI would give six pairs. Taking out d leaves three, and a and b standing
  // as one group leaves just a with c: b:c is not listed as a pair of its own.
  for (std::string id : {"a", "b", "c", "d"}) log.keys(id, {key("doi", "10.1/x")});
  // A keys field of the wrong type must count as no keys, and must not spoil the proposals for the
  // other works.
  log.put(Kind::work, "e", "keys", "not a list");
  log.put(Kind::work, "d", "deleted", true);
  log.judge("a", "b", "same", Json::array({"doi"}));
  auto proposals = dedup::propose(log.fold());
  ASSERT_EQ(proposals.size(), 1u);  // group a (with b) against c; d is in the Trash
  EXPECT_EQ(std::pair(proposals[0].a, proposals[0].b), std::pair(std::string("a"), std::string("c")));
  EXPECT_TRUE(dedup::propose(Log{}.fold()).empty());
}

TEST(TitleLikeness, Table) {
  struct Case { std::string x, y; double want; };
  // Likeness is twice the shared words over the words of both titles. Three of four shared gives 6
  // / 8 = 0.75. Differing numbers force 0 where the count alone would give 8 / 10, but a number on
  // one side only is just an unmatched word: 8 / 9. A title with no words scores 0 even against
  // itself.
  const Case cases[] = {
      {"The Art of Computer Programming", "the art of computer programming!", 1.0},
      {"Handbook of Logic volume 1", "Handbook of Logic volume 2", 0.0},  // differ in a number
      {"Handbook of Logic volume 1", "Handbook of Logic volume", 2.0 * 4 / 9},
      {"", "anything at all", 0.0},
      {"!!!", "!!!", 0.0},
      {"alpha beta gamma delta", "alpha beta gamma epsilon", 0.75},
  };
  for (const auto& k : cases) EXPECT_DOUBLE_EQ(dedup::title_likeness(k.x, k.y), k.want) << k.x << " / " << k.y;
  // 12 and 13 words sharing 9 give exactly the threshold, which passes.
  const std::string twelve = "w1 w2 w3 w4 w5 w6 w7 w8 w9 xa xb xc";
  const std::string thirteen = "w1 w2 w3 w4 w5 w6 w7 w8 w9 ya yb yc yd";
  // 2 * 9 / (12 + 13) = 0.72. This is an exact comparison, not the tolerant one used for the
  // table, because a result one rounding step lower would drop pairs that sit on the threshold.
  EXPECT_EQ(dedup::title_likeness(twelve, thirteen), dedup::TITLE_LIKENESS_THRESHOLD);
}

TEST(Propose, TitlePass) {
  Log log;
  const std::string twelve = "Aa Bb Cc Dd Ee Ff Gg Hh Ii Xa Xb Xc";
  const std::string thirteen = "Aa Bb Cc Dd Ee Ff Gg Hh Ii Ya Yb Yc Yd";
  // t1 and t2 sit exactly on the threshold and agree on the first author's family name. The second
  // author of t2 must not matter.
  log.work("t1", {{"title", twelve}, {"author", authors({"Smith"})}});
  log.work("t2", {{"title", thirteen}, {"author", authors({"Smith", "Other"})}});
  // Two-word titles never take part; a literal name is another name than a family one.
  log.work("t3", {{"title", "Short Title"}, {"author", authors({"Smith"})}});
  // Same title and same author as t3, so only the lower limit on words keeps this pair out.
  log.work("t4", {{"title", "Short Title"}, {"author", authors({"Smith"})}});
  log.work("t5", {{"title", twelve}, {"author", Json::array({{{"literal", "J. Smith"}}})}});
  // An empty family is not replaced by the literal name.
  log.work("t6", {{"title", twelve}, {"author", Json::array({{{"family", ""}, {"literal", "Smith"}}})}});
  auto proposals = dedup::propose(log.fold());
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].a, "t1");
  EXPECT_EQ(proposals[0].b, "t2");
  ASSERT_EQ(proposals[0].keys.size(), 1u);
  EXPECT_EQ(proposals[0].keys[0].kind, "title-near");
  // The two normal forms are joined smaller first, so the value does not depend on which work
  // comes first.
  const std::string n12 = identity::normalise_text(twelve), n13 = identity::normalise_text(thirteen);
  EXPECT_EQ(proposals[0].keys[0].value, std::min(n12, n13) + "|" + std::max(n12, n13));
  EXPECT_FALSE(proposals[0].strong);

  // A shared stored "title-near" key stops a second one from the title pass.
  log.keys("t1", {key("title-near", "x")});
  // The titles are still near each other here, so without the rule the proposal would carry two
  // keys of the same kind.
  log.keys("t2", {key("title-near", "x")});
  auto again = dedup::propose(log.fold());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].keys, (std::vector<Key>{key("title-near", "x")}));
}

// Only titles that share one of their rarest words are compared; this must
// find every pair the likeness lets through, near the threshold included.
TEST(Propose, TitlePassFindsEveryPairThatReachesTheThreshold) {
  // A small vocabulary makes random titles overlap often. It mixes in very common words, a number,
  // which can force a likeness of 0, and a word outside ASCII.
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta",
                                          "theta", "iota",  "kappa", "of",    "the",     "2",    "caf\u00e9"};
  // A small generator with a fixed seed gives the same titles on every run and platform. The
  // unsigned arithmetic wraps by definition, and the result is taken from the upper 16 bits
  // because the low bits of such a generator repeat quickly.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  Log log;
  std::vector<std::pair<std::string, std::string>> titles;  // (id, title), each of 3 words or more
  for (int i = 0; i < 150; ++i) {
    std::string title;
    // Lengths run from 3 to 14 words. Titles of two words are left out of the title pass, so they
    // would make the two sets differ for another reason.
    const auto length = 3 + next(12);
    for (std::uint32_t w = 0; w < length; ++w) title += (w ? " " : "") + words[next(words.size())];
    // Ids run from w1000 to w1149, all of one width, so their text order equals their index order.
    // That makes the (i, j) pairs below come out smaller id first, as proposals do.
    const std::string id = "w" + std::to_string(1000 + i);
    log.work(id, {{"title", title}, {"author", authors({"Smith"})}});
    titles.emplace_back(id, title);
  }
  // The expected set comes from comparing all 150 * 149 / 2 = 11175 pairs directly. A likeness
  // equal to the threshold counts as reaching it. All works share one first author, so that
  // condition removes nothing.
  std::set<std::pair<std::string, std::string>> want;
  for (std::size_t i = 0; i < titles.size(); ++i)
    for (std::size_t j = i + 1; j < titles.size(); ++j)
      if (!(dedup::TITLE_LIKENESS_THRESHOLD > dedup::title_likeness(titles[i].second, titles[j].second)))
        want.emplace(titles[i].first, titles[j].first);
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& p : dedup::propose(log.fold())) got.emplace(p.a, p.b);
  EXPECT_GT(want.size(), 50u);  // the table must reach the threshold often, or it shows nothing
  EXPECT_EQ(got, want);
}

// Titles outside ASCII are normalised piece by piece between spaces; the
// "title-near" value must still be the whole titles' normal forms.
TEST(Propose, TitleNearValueOfTitlesOutsideAscii) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u00c9tude \u2014 des  m\u00e9thodes", "Etude des methodes!"},  // a piece with no word
      {"Cafe\u0301 au lait \u0301noir", "caf\u00e9 au lait noir"},        // a mark after a space
      {"A\u00a0B stra\u00dfe weg", "a b strasse weg"},                   // no-break space inside a piece
      {"\u0130stanbul \u00fcber alles", "istanbul uber alles "},
      {"\ufb01sh \u2003and chips", "\ufb01sh and chips"},                // an em space inside a piece
  };
  // Every title here has at least three words and the works store no keys, so the single proposal
  // can come only from the title pass.
  for (const auto& [x, y] : cases) {
    SCOPED_TRACE(x);
    Log log;
    log.work("x", {{"title", x}, {"author", authors({"Lee"})}});
    log.work("y", {{"title", y}, {"author", authors({"Lee"})}});
    // The expected value normalises each title in one go, so it disagrees with any piecewise
    // result that loses a word, leaves a double space or misses a mark.
    const std::string nx = identity::normalise_text(x), ny = identity::normalise_text(y);
    const auto proposals = dedup::propose(log.fold());
    ASSERT_EQ(proposals.size(), 1u);
    ASSERT_EQ(proposals[0].keys.size(), 1u);
    EXPECT_EQ(proposals[0].keys[0].value, std::min(nx, ny) + "|" + std::max(nx, ny));
  }
}

TEST(Propose, DistinctJudgementFilter) {
  Log log;
  log.keys("a", {key("doi", "10.1/x")});
  log.keys("b", {key("doi", "10.1/x")});
  // The judgement names the very evidence the works share, so its old keying is the only reason it
  // fails to hold the pair back.
  log.judge("a", "b", "distinct", Json::array({"doi"}), 1);
  EXPECT_EQ(dedup::propose(log.fold()).size(), 1u);  // keying 1 does not hold
  // Only the keying is rewritten; relation and evidence stay from the judgement above. The value
  // is a floating-point number, which must not pass for the integer 2.
  log.put(Kind::pair, "a:b", "keying", 2.0);
  EXPECT_EQ(dedup::propose(log.fold()).size(), 1u);  // 2.0 is not 2
  log.put(Kind::pair, "a:b", "keying", 2);
  EXPECT_TRUE(dedup::propose(log.fold()).empty());
  // Both works gain an ISBN after being judged on the DOI alone. The judgement covers only the
  // kinds in its evidence, so the new kind brings the pair back.
  log.keys("a", {key("doi", "10.1/x"), key("isbn", "9780306406157")});
  log.keys("b", {key("doi", "10.1/x"), key("isbn", "9780306406157")});
  EXPECT_EQ(dedup::propose(log.fold()).size(), 1u);  // a kind the judgement did not consider

  // A pair proposed by titles alone stays held back while the works share no key.
  Log titles;
  const std::string title = "One Two Three Four";
  titles.work("x", {{"title", title}, {"author", authors({"Lee"})}});
  titles.work("y", {{"title", title}, {"author", authors({"Lee"})}});
  titles.judge("x", "y", "distinct", Json::array({"title-near"}));
  EXPECT_TRUE(dedup::propose(titles.fold()).empty());
}

TEST(Propose, DissolvedGroupIsNotProposedAgain) {
  Log log;
  for (std::string id : {"a", "b", "c"}) log.keys(id, {key("doi", "10.1/x")});
  log.judge("a", "b", "same", Json::array({"doi"}));
  log.judge("b", "c", "same", Json::array({"doi"}));
  // This contradicts the chain a-b-c, so the fold dissolves the group instead of merging it. Its
  // evidence is an ISBN while the works share a DOI, so it does not hold a:c back.
  log.judge("a", "c", "distinct", Json::array({"isbn"}));
  Fold fold = log.fold();
  ASSERT_EQ(fold.merges.dissolved.size(), 3u);
  auto proposals = dedup::propose(fold);
  ASSERT_EQ(proposals.size(), 1u);  // a:b and b:c already say "same"; a:c is judged on other evidence
  EXPECT_EQ(std::pair(proposals[0].a, proposals[0].b), std::pair(std::string("a"), std::string("c")));
}

TEST(Merge, SettlingRules) {
  // Each case starts from the newest value, which is b's, and an older value replaces it only if
  // the field's rule prefers it. The survivor gets an entry only when the settled value differs
  // from that newest one, so an empty result means the newest stands.
  struct Case {
    std::string field;
    Json on_a, on_b;  // a is written first
    std::optional<Json> written;  // on the survivor a; none: nothing written
  };
  const std::string t20(20, 'x'), t25(25, 'y'), t20b(20, 'z');
  // Preferences shown by the rows: the longer title, a specific type over a generic one, the
  // earliest date-added, the more precise issued date, and the author list with more names or, at
  // equal count, longer names. For volume no rule applies and the newest stays.
  const Case cases[] = {
      {"title", t25, t20, t25},                 // the newer title is shorter: the longer one wins
      {"title", t20, t25, std::nullopt},        // newest is already the longest
      {"title", t20b, t20, std::nullopt},       // equal lengths: start value stays
      {"type", "book", "article", "book"},
      {"type", "book", "chapter", std::nullopt},
      {"type", "article", "misc", std::nullopt},  // generic against generic: the start value stays
      {"date-added", "2020-01-01T00:00:00Z", "2021-01-01T00:00:00Z", "2020-01-01T00:00:00Z"},
      {"issued", Json::parse(R"({"date-parts":[[2020,5,1]]})"), Json::parse(R"({"date-parts":[[2020]]})"),
       Json::parse(R"({"date-parts":[[2020,5,1]]})")},
      {"author", authors({"A", "B", "C"}), authors({"A", "B"}), authors({"A", "B", "C"})},
      {"author", authors({"Abcdef", "B"}), authors({"A", "B"}), authors({"Abcdef", "B"})},
      {"note", "text", "   ", "text"},          // a blank candidate never wins, a blank current always loses
      {"read-state", "read", "unread", std::nullopt},  // the user's marks: the newest stands
      {"rating", 5, nullptr, std::nullopt},
      {"volume", 3, 4, std::nullopt},
  };
  for (const auto& k : cases) {
    Log log;
    log.keys("a", {key("doi", "10.1/x")});
    log.keys("b", {key("doi", "10.1/x")});
    log.put(Kind::work, "a", k.field, k.on_a);
    log.put(Kind::work, "b", k.field, k.on_b);
    Fold fold = log.fold();
    auto proposals = dedup::propose(fold);
    ASSERT_EQ(proposals.size(), 1u) << k.field;
    Clock clock(DEV);
    auto entries = dedup::merge(fold, proposals, clock, 5000).value();
    ASSERT_GE(entries.size(), 3u);
    // The first three entries are the judgement's relation, evidence and keying. Whatever follows
    // is written on the survivor.
    std::vector<Entry> survivors(entries.begin() + 3, entries.end());
    if (k.written) {
      ASSERT_EQ(survivors.size(), 1u) << k.field << " " << k.on_a << " / " << k.on_b;
      EXPECT_EQ(survivors[0].id, "a");
      EXPECT_EQ(survivors[0].field, k.field);
      EXPECT_EQ(survivors[0].value, *k.written);
    } else {
      EXPECT_TRUE(survivors.empty()) << k.field << " " << k.on_a << " / " << k.on_b;
    }
  }
}

TEST(Merge, ThreeWayGroupJudgementsAndLayout) {
  Log log;
  for (std::string id : {"a", "b", "c"}) log.keys(id, {key("doi", "10.1/x")});
  // The longer title is on c and is older than a's. It reaches a only through b, which shows that
  // settling works on the whole group and not on each chosen pair.
  log.put(Kind::work, "c", "title", "A longer title");
  log.put(Kind::work, "a", "title", "Short");
  // Neither of these fields may be carried over to the survivor. The total of seven entries below
  // leaves no room for them.
  log.put(Kind::work, "b", "deleted", false);
  log.put(Kind::work, "b", "redirect_to", "zzz");
  Fold fold = log.fold();
  std::vector<dedup::Proposal> chosen = {{"a", "b", {key("doi", "10.1/x")}, true},
                                         {"b", "c", {key("doi", "10.1/x")}, true}};
  Clock clock(DEV);
  auto entries = dedup::merge(fold, chosen, clock, 5000).value();
  // Two judgements of three entries each, in the order chosen, then one settled title: 2 * 3 + 1 =
  // 7. Judgements come before the survivor's fields.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].id, "a:b");
  EXPECT_EQ(entries[0].field, "relation");
  EXPECT_EQ(entries[3].id, "b:c");
  EXPECT_EQ(entries[6].id, "a");
  EXPECT_EQ(entries[6].field, "title");
  EXPECT_EQ(entries[6].value, "A longer title");
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].hlc, entries[i].hlc);

  // A colon inside an id would make the joined pair id ambiguous, so merging must return an error
  // and not write a judgement that cannot be split back into two works.
  std::vector<dedup::Proposal> bad = {{"a:1", "b", {}, true}};
  Clock other(DEV);
  EXPECT_EQ(dedup::merge(fold, bad, other, 5000).error().text,
            "a:1 has a colon in it, and a pair's id is two work ids with one between them");
}

TEST(FilingMerge, MergeKeepSeparateAndSplit) {
  TempLibrary lib;
  Log log;
  log.work("A1", {{"title", "First"}, {"DOI", "10.1/x"}});
  log.work("B1", {{"title", "Second title"}, {"DOI", "10.1/x"}});
  lib.write(log);
  // The works hold only a DOI field so far. The keys that proposals are built from are written by
  // this call, and the count is taken after it so that it covers them.
  ASSERT_TRUE(filing::rekey(lib.library, 9000));
  const std::size_t before = lib.lines();
  // Nothing chosen, or a pair with the unknown work C1, is not an error: the result is zero or
  // false and the log stays as it was.
  EXPECT_EQ(filing::merge_duplicates(lib.library, {}, 9100).value(), 0u);
  EXPECT_EQ(filing::merge_duplicates(lib.library, {{"A1", "C1"}}, 9100).value(), 0u);
  EXPECT_EQ(filing::keep_separate(lib.library, "A1", "C1", 9100).value(), false);
  EXPECT_EQ(lib.lines(), before);

  // The same pair given both ways round counts once, and the smaller id survives whichever order
  // was asked for.
  EXPECT_EQ(filing::merge_duplicates(lib.library, {{"B1", "A1"}, {"A1", "B1"}}, 9200).value(), 1u);
  Fold fold = lib.library.state().value();
  EXPECT_EQ(fold.resolve("B1"), "A1");
  EXPECT_EQ(fold.work("B1")->get("title")->get<std::string>(), "Second title");

  // Splitting turns the pair's judgement into one that keeps the works apart, with the DOI they
  // share as evidence. That evidence is what stops the pair from being proposed again right away.
  EXPECT_TRUE(filing::split_merged(lib.library, "A1", "B1", 9300).value());
  fold = lib.library.state().value();
  EXPECT_EQ(fold.resolve("B1"), "B1");
  EXPECT_EQ(*fold.pairs.at("A1:B1").get("evidence"), Json::array({"doi"}));
  EXPECT_TRUE(dedup::propose(fold).empty());
  // Works that are not merged have nothing to split, which is answered with false and not with an
  // error.
  EXPECT_FALSE(filing::split_merged(lib.library, "X1", "Y1", 9400).value());
}

TEST(FilingMerge, StrongMergesAndTheDissolvedGroupLoop) {
  TempLibrary lib;
  Log log;
  for (std::string id : {"a", "b", "c"}) log.work(id, {{"title", "Work " + id}, {"DOI", "10.1/x"}});
  log.work("t", {{"title", "Only titled here"}});
  // Judged apart before any merge. a and c are therefore not proposed, but a:b and b:c still are,
  // and merging both builds a chain that contradicts this judgement.
  log.judge("a", "c", "distinct", Json::array({"doi"}));
  lib.write(log);
  // No rekey is called first, yet DOI pairs are found: this call brings the keys up to date
  // itself. The work t has no partner and must not appear in the result.
  auto merged = filing::merge_strong_duplicates(lib.library, 9000).value();
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], (filing::MergedPair{"a", "b", "Work a", {"doi"}}));
  EXPECT_EQ(merged[1], (filing::MergedPair{"b", "c", "Work b", {"doi"}}));
  const std::size_t after_first = lib.lines();
  // The group is dissolved by a:c; the second run must not merge it again.
  EXPECT_TRUE(filing::merge_strong_duplicates(lib.library, 9100).value().empty());
  EXPECT_EQ(lib.lines(), after_first);
}

TEST(FilingMerge, SplittingOneWorkOutOfThreeKeepsTheOtherTwoMerged) {
  TempLibrary lib;
  Log log;
  for (std::string id : {"a", "b", "c"}) log.work(id, {{"title", "Work " + id}, {"DOI", "10.1/x"}});
  lib.write(log);
  ASSERT_FALSE(filing::merge_strong_duplicates(lib.library, 9000).value().empty());
  Fold fold = lib.library.state().value();
  ASSERT_EQ(fold.merges.component("c"), (std::vector<std::string>{"a", "b", "c"}));

  // Marking only a:c as distinct would leave both works tied to b and dissolve the whole group. c
  // has to come loose from b as well for a and b to stay merged.
  EXPECT_TRUE(filing::split_merged(lib.library, "a", "c", 9100).value());
  fold = lib.library.state().value();
  EXPECT_EQ(fold.resolve("b"), "a");
  EXPECT_EQ(fold.resolve("c"), "c");
  EXPECT_EQ(fold.merges.component("a"), (std::vector<std::string>{"a", "b"}));
  // Nothing is proposed again: not the split pair, and not the pair it kept.
  const std::size_t after_split = lib.lines();
  for (std::uint64_t now : {9200, 9300}) {
    EXPECT_TRUE(filing::merge_strong_duplicates(lib.library, now).value().empty()) << now;
    EXPECT_EQ(lib.lines(), after_split) << now;
  }
}

TEST(FilingMerge, SplittingTheWorkThatJoinsAChainLeavesEachAlone) {
  // a-c and c-b judged the same: c holds the group together.
  TempLibrary lib;
  Log log;
  for (std::string id : {"a", "b", "c"}) log.work(id, {{"title", "Work " + id}, {"DOI", "10.1/x"}});
  lib.write(log);
  ASSERT_TRUE(filing::rekey(lib.library, 9000));
  Log judged;
  // Starts the stamps after the rekey at 9000, so these judgements are the latest entries in the
  // log.
  judged.ms = 9010;
  // The judgements are written by hand because merging by key would also join a and b directly,
  // and then c would not be the only link.
  judged.judge("a", "c", "same", Json::array({"doi"}));
  judged.judge("b", "c", "same", Json::array({"doi"}));
  lib.write(judged);
  ASSERT_EQ(lib.library.state().value().resolve("b"), "a");

  // Once c leaves, nothing joins a and b. The b:c judgement is deleted, while a:c stays in force
  // as the one the user asked to keep apart.
  EXPECT_TRUE(filing::split_merged(lib.library, "a", "c", 9100).value());
  const Fold fold = lib.library.state().value();
  for (std::string id : {"a", "b", "c"}) EXPECT_EQ(fold.resolve(id), id);
  EXPECT_TRUE(fold.pairs.at("b:c").deleted);
  EXPECT_FALSE(fold.pairs.at("a:c").deleted);

  // b and c, never split by hand, can still be merged: the deleted judgement
  // is taken out of deletion with the new one.
  const auto proposals = dedup::propose(fold);
  // Searches the list instead of checking its size, since a and b still share the DOI and can be
  // proposed as well.
  ASSERT_TRUE(std::any_of(proposals.begin(), proposals.end(), [](const auto& p) { return p.a == "b" && p.b == "c"; }));
  EXPECT_EQ(filing::merge_duplicates(lib.library, {{"b", "c"}}, 9200).value(), 1u);
  EXPECT_EQ(lib.library.state().value().resolve("c"), "b");
}

// A kept index brought up to each fold of a changing library answers what a
// fresh one answers, looking again only at the works that changed.
TEST(ProposalIndex, UpdatedAfterEachChangeAnswersAsAFreshIndex) {
  Log log;
  const std::vector<std::string> titles = {"Rivers of the northern plain", "Rivers of the northern plains",
                                           "Rivers of the southern plain", "Notes on river plains today",
                                           "Rivers of the northern plain volume 2", "Rivers of the northern plain volume 3"};
  for (int i = 0; i < 40; ++i) {
    const std::string id = "w" + std::to_string(100 + i);
    log.work(id, {{"title", titles[i % titles.size()]}, {"author", authors({i % 3 ? "Smith" : "Jones"})}});
    // Eight of the 40 works get a DOI with one of three values, so some pairs rest on a key, some
    // on titles and some on both.
    if (i % 5 == 0) log.keys(id, {key("doi", "10.1/" + std::to_string(i % 15))});
  }
  dedup::ProposalIndex kept;
  // Folds the log as it stands, updates the kept index and checks three things: how many works it
  // looked at, that the list equals a fresh index's, order included, and that its strong part
  // equals what is computed for strong pairs alone. Returns the number of proposals.
  auto same_as_fresh = [&](std::size_t most_changed) {
    const Fold fold = log.fold();
    const auto updated = kept.update(fold);
    EXPECT_LE(kept.last_changed(), most_changed);
    EXPECT_EQ(updated, dedup::ProposalIndex{}.update(fold));
    std::vector<dedup::Proposal> strong;
    std::copy_if(updated.begin(), updated.end(), std::back_inserter(strong), [](const auto& p) { return p.strong; });
    EXPECT_EQ(dedup::ProposalIndex::strong_afresh(fold), strong);
    return updated.size();
  };
  // The first update has seen nothing before, so it may look at all 40 works. The lower bound on
  // proposals makes sure the comparisons below have something to get wrong.
  EXPECT_GT(same_as_fresh(40), 100u);

  struct Step {
    const char* doing;
    std::function<void()> change;
    std::size_t changed;  // works the update may look at again
  };
  // The steps build on one another in this order, as the log and the kept index are shared. The
  // ISBN given to w104 makes w101 its strong partner two steps later, and returning from the Trash
  // needs the step before it. Judging a pair distinct allows 0 works, because it changes no work's
  // title, author or keys; a merge allows 2, because it changes which work stands for the group.
  const std::vector<Step> steps = {
      {"a title one word apart", [&] { log.put(Kind::work, "w101", "title", "Rivers of the western plains"); }, 1},
      {"a title no longer near", [&] { log.put(Kind::work, "w102", "title", "Something else entirely now"); }, 1},
      {"another first author", [&] { log.put(Kind::work, "w103", "author", authors({"Jones", "Smith"})); }, 1},
      {"a key shared with others", [&] { log.keys("w104", {key("doi", "10.1/0"), key("isbn", "9780306406157")}); }, 1},
      {"a strong pair with near titles", [&] {
         log.keys("w101", {key("isbn", "9780306406157"), key("title-author", "t|smith")});
       }, 1},
      {"a strong pair kept apart on its key",
       [&] { log.judge("w101", "w104", "distinct", Json::array({"isbn"})); }, 0},
      {"a key given up", [&] { log.keys("w100", {}); }, 1},
      {"a stored title-near key", [&] {
         log.keys("w106", {key("title-near", "x")});
         log.keys("w112", {key("title-near", "x")});
       }, 2},
      {"a work in the Trash", [&] { log.put(Kind::work, "w107", "deleted", true); }, 1},
      {"back from the Trash", [&] { log.put(Kind::work, "w107", "deleted", false); }, 1},
      {"a new work", [&] { log.work("w200", {{"title", titles[0]}, {"author", authors({"Smith"})}}); }, 1},
      {"a merge", [&] { log.judge("w106", "w112", "same", Json::array({"title-near"})); }, 2},
      {"kept apart", [&] { log.judge("w108", "w114", "distinct", Json::array({"title-near"})); }, 0},
      {"a new word", [&] { log.put(Kind::work, "w109", "title", "Rivers of the northern zzyzx"); }, 1},
      {"a fold with nothing changed", [] {}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.doing);
    step.change();
    same_as_fresh(step.changed);
  }
  // Another library altogether starts afresh.
  Log other;
  other.work("x1", {{"title", titles[0]}, {"author", authors({"Lee"})}});
  other.work("x2", {{"title", titles[1]}, {"author", authors({"Lee"})}});
  // The same index now sees works it has never met and none it knew. The titles share four of five
  // words, 8 / 10 = 0.8, so one pair is due, and nothing from the former library may linger.
  const auto proposals = kept.update(other.fold());
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals, dedup::ProposalIndex{}.update(other.fold()));
}

// The kept library's proposals, brought up to each fold by looking again only
// at the works it names as changed, are a fresh index's; a merged-away
// member's change reaches its group's representative.
TEST(Propose, KeptLibraryFollowsTheWorksNamedAsChanged) {
  dedup::forget_kept();
  TempLibrary lib;
  Log log;
  // How many of the log's entries are already on disk. Each check writes only the tail after this
  // mark, so the library grows by small additions.
  std::size_t written = 0;
  log.work("a1", {{"title", "Rivers of the northern plain"}, {"author", authors({"Smith"})}});
  log.work("a2", {{"title", "Rivers of the northern plains"}, {"author", authors({"Smith"})}});
  log.work("b1", {{"title", "Lakes of the western hills"}, {"author", authors({"Smith"})}});
  log.work("c1", {{"title", "Mountains of the eastern range"}, {"author", authors({"Smith"})}});
  log.work("c2", {{"title", "Mountains of the eastern ranges"}, {"author", authors({"Jones"})}});
  log.work("d1", {{"title", "Rivers of the northern plain"}, {"author", authors({"Jones"})}});
  const auto same_as_fresh = [&](const char* after) {
    SCOPED_TRACE(after);
    Log fresh;
    fresh.entries.assign(log.entries.begin() + static_cast<std::ptrdiff_t>(written), log.entries.end());
    written = log.entries.size();
    lib.write(fresh);
    const auto fold = kept::state(lib.library);
    // These are expectations and not assertions because a lambda that returns a value cannot use
    // the asserting forms, which return nothing. The early return below takes their place.
    EXPECT_TRUE(fold);
    if (!fold) return std::vector<dedup::Proposal>{};
    // Passes on what the kept state returned, not a bare fold, which is how the kept proposals
    // come into play. The fresh index on the next line gets the plain fold and knows nothing of
    // earlier calls.
    auto proposals = dedup::propose(fold);
    EXPECT_EQ(proposals, dedup::ProposalIndex{}.update(*fold));
    return proposals;
  };
  // Ids must be given smaller first, as proposals hold them; the other way round finds nothing.
  const auto has = [](const std::vector<dedup::Proposal>& proposals, const char* a, const char* b) {
    return std::any_of(proposals.begin(), proposals.end(), [&](const auto& p) { return p.a == a && p.b == b; });
  };
  EXPECT_TRUE(has(same_as_fresh("the first call"), "a1", "a2"));
  log.judge("a1", "a2", "same", Json::array({"title-near"}));
  EXPECT_FALSE(has(same_as_fresh("a merge"), "a1", "a2"));
  // The entry names a2, but a1 stands for the group and takes the newest title. Four of five words
  // shared with b1 gives 0.8, so the pair appears only if the change is passed on to a1.
  log.put(Kind::work, "a2", "title", "Lakes of the western hill");
  EXPECT_TRUE(has(same_as_fresh("a merged-away member's new title"), "a1", "b1"));
  // The newest author now makes the group's first author Jones while b1 has Smith, so the near
  // titles no longer count.
  log.put(Kind::work, "a2", "author", authors({"Jones"}));
  EXPECT_FALSE(has(same_as_fresh("the member's new first author"), "a1", "b1"));
  log.put(Kind::work, "c2", "author", authors({"Smith"}));
  EXPECT_TRUE(has(same_as_fresh("a work's new first author"), "c1", "c2"));
  log.put(Kind::work, "c1", "deleted", true);
  EXPECT_FALSE(has(same_as_fresh("a work in the Trash"), "c1", "c2"));
  log.work("e1", {{"title", "Mountains of the eastern range"}, {"author", authors({"Smith"})}});
  EXPECT_TRUE(has(same_as_fresh("a new work"), "c2", "e1"));
  // Writes an empty addition. The comparison with a fresh index still runs inside, so the result
  // itself is not needed.
  same_as_fresh("nothing changed");
}

// A pair judged from its two works alone is what proposing over the whole
// library answers for it, whichever way round it is asked: merged-away,
// trashed, unknown and held-back works included.
TEST(Propose, APairJudgedAloneIsAsProposedOverTheLibrary) {
  Log log;
  const std::vector<std::string> titles = {"Rivers of the northern plain", "Rivers of the northern plains",
                                           "Rivers of the southern plain", "Notes on river plains today",
                                           "Rivers of the northern plain volume 2", "Rivers of the northern plain volume 3"};
  // Two ids that no entry mentions, so asking about a work the fold does not hold is covered as
  // well.
  std::vector<std::string> ids = {"w999", "x"};  // unknown
  for (int i = 0; i < 30; ++i) {
    const std::string id = "w" + std::to_string(100 + i);
    ids.push_back(id);
    log.work(id, {{"title", titles[i % titles.size()]}, {"author", authors({i % 3 ? "Smith" : "Jones"})}});
    if (i % 5 == 0) log.keys(id, {key("doi", "10.1/" + std::to_string(i % 15))});
  }
  log.keys("w101", {key("isbn", "9780306406157")});
  log.keys("w104", {key("isbn", "9780306406157")});
  // The evidence includes the ISBN, the one key these two works share, so the judgement covers
  // what would otherwise make them a strong pair.
  log.judge("w101", "w104", "distinct", Json::array({"isbn", "title-near"}));  // held back
  log.judge("w106", "w112", "same", Json::array({"title-near"}));              // w112 merged away
  log.put(Kind::work, "w107", "deleted", true);
  const Fold fold = log.fold();
  const auto proposals = dedup::ProposalIndex{}.update(fold);
  ASSERT_GT(proposals.size(), 50u);
  std::size_t found = 0;
  // Goes through all ordered pairs of the 32 ids, a work with itself included: 1024 questions. The
  // expected answer is looked up in the full list in either direction.
  for (const std::string& x : ids)
    for (const std::string& y : ids) {
      std::optional<dedup::Proposal> expected;
      for (const auto& p : proposals)
        if ((p.a == x && p.b == y) || (p.a == y && p.b == x)) expected = p;
      found += expected.has_value();
      EXPECT_EQ(dedup::proposed_pair(fold, x, y), expected) << x << " " << y;
    }
  // Each proposal is met twice, as (x, y) and as (y, x). The sum also shows that no proposal names
  // a work outside the list of ids.
  EXPECT_EQ(found, 2 * proposals.size());
}

// A whole fold (a log replaced, one of its entries rewritten under the same
// stamp and another work's lines cut out) names no changed works: the kept
// keys and proposals are brought up to it by comparing only the works whose
// texts differ from the fold they last saw, and answer as a fresh process.
TEST(Propose, AfterAReplacedLogOnlyWorksThatDifferAreComparedAgain) {
  dedup::forget_kept();
  kept::forget_all();
  TempLibrary lib;
  Log log;
  const std::vector<std::string> titles = {"Rivers of the northern plain", "Rivers of the northern plains",
                                           "Lakes of the western hills", "Mountains of the eastern range"};
  constexpr int WORKS = 40;
  for (int i = 0; i < WORKS; ++i) {
    const std::string id = "w" + std::to_string(100 + i);
    Fields fields{{"title", titles[i % titles.size()]}, {"author", authors({i % 3 ? "Smith" : "Jones"})}};
    // Stored as a DOI field and not as ready keys, so rekeying has real work to do here.
    if (i % 5 == 0) fields["DOI"] = "10.1/" + std::to_string(i % 15);
    log.work(id, fields);
  }
  lib.write(log);
  // Rekeys, checks that a second rekey at once writes nothing, then folds and proposes. An error
  // from the second call becomes 1 through the fallback, so it fails the check too.
  const auto answer_now = [&] {
    EXPECT_TRUE(filing::rekey(lib.library, 5000));
    EXPECT_EQ(filing::rekey(lib.library, 5000).value_or(1), 0u);
    const auto fold = kept::state(lib.library);
    EXPECT_TRUE(fold);
    return std::pair(fold, dedup::propose(fold));
  };
  {
    // Nothing is remembered yet, so all 40 works are looked at. This is the figure the later limit
    // of 2 is measured against.
    const auto [fold, proposals] = answer_now();
    EXPECT_EQ(dedup::last_looked_at().proposing, static_cast<std::size_t>(WORKS));
    ASSERT_FALSE(proposals.empty());
  }

  // The same stamps, other bytes: w105's title, and no w107 at all.
  const auto file = lib.library.log_folder() / (lib.library.device + ".jsonl");
  std::string bytes = test_support::read_bytes(file);
  std::string replaced;
  for (std::size_t at = 0; at < bytes.size();) {
    // The end is one past the newline. If the last line has none, the search result is capped at
    // the final byte, so the line is still taken whole and the loop ends.
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size() - 1) + 1;
    std::string line = bytes.substr(at, end - at);
    at = end;
    // Drops each line naming w107, its derived keys included, so no trace of the work is left in
    // the log.
    if (line.find("\"w107\"") != std::string::npos) continue;
    // The quotes are part of the search text, so the line holding w105's keys does not match
    // through a kind such as title-author. Its stamp is left alone: by stamps alone the entry
    // looks unchanged.
    if (line.find("\"w105\"") != std::string::npos && line.find("\"title\"") != std::string::npos) {
      const std::size_t title = line.find(titles[1]);
      ASSERT_NE(title, std::string::npos) << line;
      line.replace(title, titles[1].size(), "Deserts of the southern sands");
    }
    replaced += line;
  }
  ASSERT_NE(replaced, bytes);
  const auto beside = lib.library.log_folder() / ".beside";
  test_support::write_bytes(beside, replaced);
  // The new log is written under another name and then moved into place, so the log is replaced in
  // one step and is never there half written.
  std::filesystem::rename(beside, file);

  // The counter runs on from the first answer, so only its rise shows that the replaced log caused
  // a whole fold. Without that, the small figures below would prove nothing.
  const std::uint64_t whole_before = kept::counts().whole;
  const auto [fold, proposals] = answer_now();
  ASSERT_GT(kept::counts().whole, whole_before);
  // w105 (new title, so new keys), w107 (gone) and nothing else.
  EXPECT_LE(dedup::last_looked_at().proposing, 2u);
  EXPECT_LE(dedup::last_looked_at().rekeying, 2u);
  EXPECT_EQ(fold->works.find("w107"), nullptr);
  const Json keys = fold->works.at("w105").get("keys").json();
  // The file still held keys made from the former title. Finding the new title here in lower case
  // shows that rekeying noticed the changed text although the stamp was the same.
  EXPECT_NE(keys.dump().find("deserts of the southern sands"), std::string::npos) << keys.dump();
  Clock clock = fold->clock(lib.library.device, 5000);
  // A rekey over the whole fold finds nothing left to write, so looking at so few works missed
  // none that needed new keys.
  EXPECT_TRUE(dedup::rekey(*fold, clock, 5000).empty());
  EXPECT_EQ(proposals, dedup::ProposalIndex{}.update(*fold));
  const auto has = [&](const char* a, const char* b) {
    return std::any_of(proposals.begin(), proposals.end(), [&](const auto& p) { return p.a == a && p.b == b; });
  };
  // w101, w105 and w113 began with the same title and first author. Only w105 was changed, so its
  // pair with w101 must go while w101 with w113 stays.
  EXPECT_FALSE(has("w101", "w105"));
  EXPECT_TRUE(has("w101", "w113"));
  // Clears the process-wide state again, so later tests do not start from this library's folds and
  // proposals.
  dedup::forget_kept();
  kept::forget_all();
}
