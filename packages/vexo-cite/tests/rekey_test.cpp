/*
 * Checks that works get up-to-date "keys" and that nothing else is touched. dedup::rekey turns a
 * fold and a clock into new entries without writing them; filing::rekey appends such entries to
 * the library's own log and returns how many. The starting entries always come from another
 * device, so the library's own log file holds only what the re-key wrote. A re-key must also
 * settle: once its entries are read back, the next run has to find nothing to do.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "key_print.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"
#include "vexo_cite/rekey.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;
using document::Key;

namespace {

const std::string OTHER_DEVICE = "0123456789ab";
// Later than the times LogBuilder hands out, which start at 1700000000000, so entries stamped now
// are newer than those they replace.
constexpr std::uint64_t NOW = 1714557600000;

// Entries of another device's log, one tick apart, in the order added.
struct LogBuilder {
  std::vector<Entry> entries;
  // Goes up by one with each entry, so a later add to the same field wins over an earlier one.
  std::uint64_t millis = 1700000000000;

  void add(Kind kind, const std::string& id, const std::string& field, Json value) {
    entries.push_back(Entry::make(Hlc{millis++, 0, OTHER_DEVICE}, kind, id, field, std::move(value)));
  }
  void work(const std::string& id, const char* fields) {
    for (const auto& [name, value] : Json::parse(fields).get<Fields>()) add(Kind::work, id, name, value);
  }
  // Joins two works into one group by a "same" relation on their pair.
  void same(const std::string& a, const std::string& b) {
    add(Kind::pair, entry::pair_id(a, b).value(), "relation", "same");
  }
};

Fields fields(const char* json) { return Json::parse(json).get<Fields>(); }

// A library where only W1 (with W4 merged into it), W6 and W7 need new keys.
LogBuilder mixed_library() {
  LogBuilder log;
  log.work("W1", R"({"DOI":"10.1/A","title":"A Study of Things","author":[{"family":"Smith"}]})");
  log.work("W2", R"({"DOI":"10.1/b","keys":[{"keying":2,"kind":"doi","value":"10.1/b"}]})");  // current
  log.work("W3", R"({"DOI":"10.1/c","deleted":true})");                                      // in the Trash
  log.work("W4", R"({"ISBN":"0-306-40615-2"})");                                             // merged into W1
  log.same("W1", "W4");
  log.work("W5", R"({"title":"--"})");                                                       // no key to make
  log.work("W6", R"({"DOI":"10.1/f","keys":"not a list"})");
  log.work("W7", R"({"DOI":"10.1/g","keys":[{"kind":"doi","value":"10.1/g"}]})");            // read with keying 0
  log.work("W8", R"({"keys":[{"keying":2,"kind":"doi","value":"10.1/gone"}]})");             // kept as it is
  return log;
}

// The keys are made from the whole group. W1 gives the DOI in lower case and the title with its
// author, and W4 gives the ISBN: 0-306-40615-2 loses its check digit, gains 978 in front and gets
// the new check digit 7.
const Json W1_KEYS = document::keys_json(std::vector<Key>{
    {"doi", "10.1/a", 2}, {"isbn", "9780306406157", 2}, {"title-author", "a study of things|smith", 2}});
const Json W6_KEYS = document::keys_json(std::vector<Key>{{"doi", "10.1/f", 2}});
// The stored key names no keying and so counts as 0. It is kept, and the key made now with keying
// 2 follows it.
const Json W7_KEYS = document::keys_json(std::vector<Key>{{"doi", "10.1/g", 0}, {"doi", "10.1/g", 2}});

// A clock that has seen every entry, so that the stamps it gives next come after all of them.
Clock observed(const std::vector<Entry>& entries) {
  Clock clock(OTHER_DEVICE);
  for (const auto& e : entries) clock.observe(e.hlc, NOW);
  return clock;
}

// Must be made before Library::create, so that the library is created with both variables pointing
// into the temporary folder.
struct ScratchEnvironment {
  TempFolder folder;
  ScratchEnvironment() {
    ::setenv("SCRIVELA_STORE", (folder / "store").c_str(), 1);
    ::setenv("SCRIVELA_DATA", (folder / "data").c_str(), 1);
  }
};

}  // namespace

TEST(DedupRekey, WritesChangedLiveRepresentativesOnly) {
  const auto log = mixed_library();
  const Fold fold = fold::fold(log.entries);
  Clock clock = observed(log.entries);
  // Copied before the re-key moves the clock on, so that it can replay the same stamps below.
  Clock expected_clock = clock;

  const auto entries = dedup::rekey(fold, clock, NOW);

  ASSERT_EQ(entries.size(), 3u);
  const std::pair<const char*, const Json*> expected[] = {{"W1", &W1_KEYS}, {"W6", &W6_KEYS}, {"W7", &W7_KEYS}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].entity, Entity(Kind::work));
    EXPECT_EQ(entries[i].id, expected[i].first);
    EXPECT_EQ(entries[i].field, "keys");
    EXPECT_EQ(entries[i].value, *expected[i].second) << entries[i].id;
    // One stamp is drawn per turn, so this also checks that the entries are in stamp order with no
    // tick skipped.
    EXPECT_EQ(entries[i].hlc, expected_clock.stamp(NOW)) << "each work gets its own tick";
  }
  // Key members are written in byte order of their names.
  EXPECT_NE(entries[0].line().value().find(R"("field":"keys","value":[{"keying":2,"kind":"doi","value":"10.1/a"},)"),
            std::string::npos);
}

TEST(DedupRekey, SecondPassWritesNothing) {
  auto log = mixed_library();
  Clock clock = observed(log.entries);
  for (auto& e : dedup::rekey(fold::fold(log.entries), clock, NOW)) log.entries.push_back(std::move(e));
  // The new clock has to see the re-key's own entries as well, which by now are part of the log.
  Clock again = observed(log.entries);
  EXPECT_TRUE(dedup::rekey(fold::fold(log.entries), again, NOW).empty());
}

TEST(DedupRekey, StoredKeysOutOfOrderAreRewritten) {
  // Current keys of kinds still made come back in the order keys are made.
  LogBuilder log;
  // The stored keys use the short form, an array of kind, value and keying. The result must equal
  // keys made from the same fields with nothing stored, so the old order leaves no trace.
  log.work("W1", R"({"DOI":"10.1/a","number":"2101.00001",
                     "keys":[["arxiv","2101.00001",2],["doi","10.1/a",2]]})");
  Clock clock = observed(log.entries);
  const auto entries = dedup::rekey(fold::fold(log.entries), clock, NOW);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value, document::keys_json(identity::keys_for(fields(R"({"DOI":"10.1/a","number":"2101.00001"})"))));
}

TEST(FilingRekey, AppendsOneBatchThenNothing) {
  ScratchEnvironment env;
  auto library = Library::create(env.folder / "lib");
  ASSERT_TRUE(library) << library.error().text;
  const auto log = mixed_library();
  // Goes into the other device's file, which is why the own log can be counted below.
  ASSERT_TRUE(log::Writer::open(library->log_folder(), OTHER_DEVICE)->append(log.entries));

  auto written = filing::rekey(*library, NOW);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, 3u);

  auto read = library->read();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), log.entries.size() + 3);
  const auto own = read_bytes(library->log_folder() / (library->device + ".jsonl"));
  // One line per entry: W1, W6 and W7.
  EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 3);
  auto state = library->state();
  ASSERT_TRUE(state);
  // Asking for W4 gives its group's keys, although the entry was written for W1.
  EXPECT_EQ(*state->work("W4")->get("keys"), W1_KEYS);
  EXPECT_EQ(*state->work("W6")->get("keys"), W6_KEYS);

  written = filing::rekey(*library, NOW + 1);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(*written, 0u);
  // The second run must leave the file byte for byte as it was, not just report zero.
  EXPECT_EQ(read_bytes(library->log_folder() / (library->device + ".jsonl")), own);
}

TEST(FilingRekey, AnUnreadableLogIsRefusedAndNothingWritten) {
  ScratchEnvironment env;
  auto library = Library::create(env.folder / "lib");
  ASSERT_TRUE(library) << library.error().text;
  std::filesystem::remove_all(library->log_folder());
  // A plain file now stands where the log folder belongs, so listing the logs fails.
  write_bytes(library->log_folder(), "not a folder");

  auto written = filing::rekey(*library, NOW);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), library->state().error());
  EXPECT_EQ(read_bytes(library->log_folder()), "not a folder");
}

// After the keys of the kept library were all found current, a re-key looks
// only at the works changed since; a merged-away member's change reaches its
// representative, whose keys are made from the whole group. After each
// change, a re-key of every work finds nothing left to write.
TEST(FilingRekey, AfterEachChangeOnlyTheChangedWorksAreLeftToRekey) {
  ScratchEnvironment env;
  // Drops what earlier tests in the same process may have left in memory, so the first re-key
  // starts from nothing.
  dedup::forget_kept();
  auto library = Library::create(env.folder / "lib");
  ASSERT_TRUE(library) << library.error().text;
  LogBuilder log = mixed_library();
  std::size_t written = 0;
  // A failed ASSERT in here ends only this call, and the test goes on with the next change; the
  // trace names the change it failed after.
  const auto nothing_left = [&](const char* after) {
    SCOPED_TRACE(after);
    // "written" counts the entries already on disk, so only those added since the last call are
    // appended.
    std::vector<Entry> fresh(log.entries.begin() + static_cast<std::ptrdiff_t>(written), log.entries.end());
    written = log.entries.size();
    if (!fresh.empty()) {
      ASSERT_TRUE(log::Writer::open(library->log_folder(), OTHER_DEVICE)->append(fresh));
    }
    // Once what it wrote is read back, a second re-key finds every work current.
    ASSERT_TRUE(filing::rekey(*library, NOW));
    // A failed re-key counts as 1, so an error can't pass for "nothing written".
    EXPECT_EQ(filing::rekey(*library, NOW).value_or(1), 0u);
    const auto fold = kept::state(*library);
    ASSERT_TRUE(fold);
    Clock clock = fold->clock(library->device, NOW);
    // This looks at every work of the fold, and so would catch one that the narrower re-key passed
    // over.
    const auto left = dedup::rekey(*fold, clock, NOW);
    // The message is built only on failure, when "left" has a first element to name.
    EXPECT_TRUE(left.empty()) << left.size() << " works, the first " << left.front().id;
  };
  nothing_left("the first re-key");
  log.add(Kind::work, "W4", "title", "A Study of Other Things");
  nothing_left("a merged-away member's new title");
  log.add(Kind::work, "W2", "DOI", "10.1/b2");
  nothing_left("a new DOI");
  log.add(Kind::work, "W3", "deleted", false);
  nothing_left("back from the Trash");
  log.add(Kind::work, "W9", "DOI", "10.1/new");
  nothing_left("a new work");
}
