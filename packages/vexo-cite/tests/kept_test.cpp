// The library kept open answers what a whole read of the folder answers now,
// whatever another process did to the folder since the last read, and reads
// only what was appended when that is all that happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filing_fixture.hpp"
#include "fold_same.hpp"
#include "log_reads.hpp"
#include "log_lines.hpp"
#include "log_stamps.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/kept.hpp"

using namespace filing_fixture;
using vexo_cite::checks::folds_differ;

namespace {

// A device besides DEVICE and OTHER, without a log until a test writes one.
const std::string THIRD = "aaaaaaaaaaaa";

class Kept : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // What is kept belongs to the process and not to the fixture, so it is dropped before and
    // after each test; otherwise counts and folds could carry over.
    kept::forget_all();
  }
  void TearDown() override { kept::forget_all(); }

  std::filesystem::path log_of(const std::string& device) const { return library.log_folder() / (device + ".jsonl"); }

  // One entry's line, as another process would append it.
  static std::string line(const std::string& device, std::uint64_t millis, Entity entity, const std::string& id,
                          const std::string& field, Json value) {
    // The counter is 0 throughout, so lines of one device are ordered by millis alone. The text
    // has no line feed: callers add it, or leave it out to make an unfinished line.
    auto text = Entry::make(Hlc{millis, 0, device}, std::move(entity), id, field, std::move(value)).line();
    EXPECT_TRUE(text) << text.error().text;
    return text ? *text : std::string();
  }
  // Bytes added at the end of a file by hand: no writer of this process sees them.
  static void append_raw(const std::filesystem::path& file, const std::string& bytes) {
    // Append mode creates a file that isn't there, which is how a new device log comes about. The
    // stream closes on return, so the bytes are in the file before the next read.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << bytes;
  }
  // Two folds must agree on the clock as well as on their contents. Multiplying by 65536 leaves 16
  // low bits for the counter, so 5 and 2 would give 327682.
  std::uint64_t clock_after(const Fold& fold) const {
    Clock clock = fold.clock(DEVICE, NOW);
    return clock.stamp(NOW).millis * 65536 + clock.counter;
  }

  // The kept fold against a whole read, each written out.
  void expect_same(const std::string& step) {
    // Both folds are let go on return, so no holder from this check is in the way when the kept
    // fold is next updated.
    auto kept_fold = kept::state(library);
    ASSERT_TRUE(kept_fold) << step << ": " << kept_fold.error().text;
    auto whole = library.state();
    ASSERT_TRUE(whole) << step;
    // An empty string means no difference; otherwise the text goes into the failure message.
    EXPECT_EQ(folds_differ(*kept_fold, *whole), "") << step;
    EXPECT_EQ(clock_after(*kept_fold), clock_after(*whole)) << step;
  }

  // Raised by one for each line other() makes, so each such write is later than the one before and
  // wins over it.
  std::uint64_t millis = OTHER_CLOCK;
  // Set by the step that appends the first half of a line and used by the one that appends the
  // rest.
  std::string torn;
  std::string other(Entity entity, const std::string& id, const std::string& field, Json value) {
    return line(OTHER, ++millis, std::move(entity), id, field, std::move(value)) + "\n";
  }
};

struct Step {
  const char* name;
  std::function<void()> change;
  bool whole;  // a whole fold is expected, not an update from appended bytes
};

}  // namespace

// The steps run in order on one library and build on each other: a torn line is ended by the next
// step, and the rewritten, replaced and removed log is the one an earlier step created.
TEST_F(Kept, EveryChangeOfAnotherProcessGivesTheWholeReadsAnswer) {
  add_work(A);
  add_work(B);
  // Being an append is not enough to avoid a whole fold: a purge, a note of a purged work and an
  // author name are plain appended lines, yet each expects one. An older write that loses and a
  // merge of two works do not.
  const std::vector<Step> steps = {
      {"a field written over", [this] { append_raw(log_of(OTHER), other(Kind::work, A, "title", "New")); }, false},
      {"a field added", [this] { append_raw(log_of(OTHER), other(Kind::work, A, "year", 1999)); }, false},
      {"a new work", [this] { append_raw(log_of(OTHER), other(Kind::work, "01HW0", "title", "Sorts first")); }, false},
      {"a work trashed", [this] { append_raw(log_of(OTHER), other(Kind::work, B, "deleted", true)); }, false},
      {"an older write loses",
       [this] { append_raw(log_of(OTHER), line(OTHER, 5, Kind::work, A, "title", "Too old") + "\n"); }, false},
      {"two works merged",
       [this] { append_raw(log_of(OTHER), other(Kind::pair, entry::pair_id(A, B).value(), "relation", "same")); },
       false},
      {"a torn line", [this] {
         // Half a line can't be read as an entry, so the answer stays the same until the rest
         // arrives.
         torn = other(Kind::work, C, "title", "Torn");
         append_raw(log_of(OTHER), torn.substr(0, torn.size() / 2));
       }, false},
      {"the torn line ended", [this] { append_raw(log_of(OTHER), torn.substr(torn.size() / 2)); }, false},
      {"a line without its line feed that reads whole",
       [this] {
         // Only the line feed is missing, so the line already counts as an entry. When the line
         // feed follows, the kept fold has taken in a line that then went on, and a whole fold is
         // expected.
         const std::string whole = other(Kind::work, C, "year", 2001);
         append_raw(log_of(OTHER), whole.substr(0, whole.size() - 1));
       }, false},
      {"that line carried on", [this] { append_raw(log_of(OTHER), "\n"); }, true},
      {"a new device log", [this] {
         // millis is read when the step runs and is not raised, so this stamp lies 7 ms ahead of
         // the last line made for OTHER.
         append_raw(log_of(THIRD), line(THIRD, millis + 7, Kind::work, B, "title", "From sync") + "\n");
       }, false},
      {"a purge", [this] { append_raw(log_of(OTHER), other(Kind::work, C, "purged", true)); }, true},
      {"a note of the purged work",
       [this] { append_raw(log_of(OTHER), other(Kind::note, "n1", "work", C)); }, true},
      {"an author name",
       [this] { append_raw(log_of(OTHER), other(Kind::log, OTHER, "author", "Someone")); }, true},
      {"a log cut short", [this] {
         // Keeps the first line with its line feed, which leaves the file shorter than what was
         // already read.
         const std::string bytes = read_bytes(log_of(OTHER));
         write_bytes(log_of(OTHER), bytes.substr(0, bytes.find('\n') + 1));
       }, true},
      {"a log cut and written longer in place", [this] {
         // The old bytes must be read before the file is opened, since opening it empties it. They
         // go back after a new first line: the file has grown as if by an append, but its
         // beginning is different.
         const std::string bytes = read_bytes(log_of(THIRD));
         std::ofstream out(log_of(THIRD), std::ios::binary | std::ios::trunc);
         out << line(THIRD, millis + 9, Kind::work, A, "title", "Rewritten") << "\n" << bytes;
       }, true},
      {"a log replaced", [this] {
         // Written under another name and renamed over the log, so the path leads to a different
         // file instead of a changed one.
         const auto beside = library.log_folder() / "beside";
         write_bytes(beside, line(THIRD, millis + 11, Kind::work, A, "title", "Replaced") + "\n");
         std::filesystem::rename(beside, log_of(THIRD));
       }, true},
      {"a log removed", [this] { std::filesystem::remove(log_of(THIRD)); }, true},
      {"library.json replaced", [this] { write_bytes(library.path / "library.json", "{}"); }, true},
      {"a stray file", [this] { write_bytes(library.log_folder() / "notes.txt", "not a log"); }, false},
  };
  expect_same("first read");
  for (const Step& step : steps) {
    // The counts are running totals, so only the difference across a step says anything.
    const kept::Counts before = kept::counts();
    step.change();
    expect_same(step.name);
    const kept::Counts after = kept::counts();
    // Exactly one whole fold or none. The comparison's own library.state() does not add to this
    // count, or the steps that expect none would fail.
    EXPECT_EQ(after.whole - before.whole, step.whole ? 1u : 0u) << step.name;
  }
}

TEST_F(Kept, NothingChangedReadsNothing) {
  add_work(A);
  expect_same("first read");
  // Set up after the first read, so that read is not counted.
  LogReads reads(library.log_folder());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(kept::state(library));
  EXPECT_EQ(reads.take(), 0u);
}

TEST_F(Kept, OwnAppendsAreTakenWithoutReadingBack) {
  add_work(A);
  expect_same("first read");
  LogReads reads(library.log_folder());
  const kept::Counts before = kept::counts();
  auto writer = log::Writer::open(library.log_folder(), DEVICE);
  ASSERT_TRUE(writer);
  // Two stamps in the same millisecond, ordered by their counters 0 and 1.
  std::vector<Entry> batch = {Entry::make(Hlc{NOW + 100000, 0, DEVICE}, Kind::work, A, "starred", true),
                              Entry::make(Hlc{NOW + 100000, 1, DEVICE}, Kind::work, B, "title", "Mine")};
  ASSERT_TRUE(writer->append(batch));
  // A second append before the next read, so more than one write has to be waiting and be taken in
  // together.
  ASSERT_TRUE(writer->append(std::vector<Entry>{Entry::make(Hlc{NOW + 100001, 0, DEVICE}, Kind::work, B, "year", 3)}));
  auto after = kept::state(library);
  ASSERT_TRUE(after);
  // Must be checked before expect_same, which reads the log in full for its comparison.
  EXPECT_EQ(reads.take(), 0u);
  EXPECT_EQ(kept::counts().whole, before.whole);
  EXPECT_TRUE(after->works.at(A).get("starred").is_true());
  expect_same("after own appends");
}

TEST_F(Kept, AFoldHeldStaysAsItWasWhileTheLibraryMovesOn) {
  add_work(A);
  auto held = kept::state(library);
  ASSERT_TRUE(held);
  // Written out as text before the library changes, because comparing the held fold with itself
  // later would prove nothing.
  const std::string before = checks::written_out(*held);
  append_raw(log_of(OTHER), other(Kind::work, A, "title", "Later"));
  // This both moves the library on and checks that the new answer is right while the old fold is
  // still held.
  expect_same("while held");
  EXPECT_EQ(checks::written_out(*held), before);
}

TEST_F(Kept, AFailedReadKeepsNothing) {
  add_work(A);
  expect_same("first read");
  // The log of the first work goes with the folder, so a fold kept from before the failure would
  // still show that work and differ from the whole read at the end.
  std::filesystem::remove_all(library.log_folder());
  break_log();
  EXPECT_FALSE(kept::state(library));
  std::filesystem::remove(library.log_folder());
  add_work(B);
  expect_same("after the log came back");
}

// A first fold read a chunk at a time leaves each log where an append goes on
// from: a line feed, a torn line, blank lines where a chunk of the read ends.
TEST_F(Kept, AWholeFoldGoesOnWhereEachLogEnded) {
  add_work(A);
  // One line serves all the endings, cut at different places. It can be used again because the log
  // is written anew for each ending.
  const std::string next = other(Kind::work, A, "title", "Next");
  const std::string half = next.substr(0, next.size() / 2);
  struct Ending {
    const char* name;
    std::string end;       // what the log ends in at the first fold
    std::string appended;  // what is appended after it
    bool whole;
  };
  // Only the third ending needs a whole fold: its line was complete enough to be taken as an entry
  // before its line feed came. The fourth puts 64 line feeds ahead of a torn line.
  const std::vector<Ending> endings = {
      {"a line feed", "", next, false},
      {"a torn line", half, next.substr(half.size()), false},
      {"a torn line that reads whole", next.substr(0, next.size() - 1), "\n", true},
      {"blank lines", std::string(64, '\n') + half, next.substr(half.size()), false},
  };
  const std::string filler = other(Kind::work, B, "title", "Filler");
  // Nothing before the ending, then a little less and a little more than one chunk of the read.
  // Only whole filler lines are added, so the length is rounded down: lines of 150 bytes and a
  // size of 1000 would give 900.
  for (std::size_t size : {std::size_t{0}, log_lines::READ_CHUNK - 20, log_lines::READ_CHUNK + 20}) {
    std::string lines;
    while (lines.size() + filler.size() <= size) lines += filler;
    for (const Ending& ending : endings) {
      const std::string at = std::string(ending.name) + " after " + std::to_string(lines.size()) + " bytes";
      // Without this the next read could go on from the fold of the ending before, and it has to
      // be a first fold.
      kept::forget_all();
      write_bytes(log_of(OTHER), lines + ending.end);
      ASSERT_TRUE(kept::state(library)) << at;
      // Taken after the first fold, so only what the append causes is counted.
      const kept::Counts before = kept::counts();
      append_raw(log_of(OTHER), ending.appended);
      expect_same(at);
      EXPECT_EQ(kept::counts().whole - before.whole, ending.whole ? 1u : 0u) << at;
    }
  }
}

namespace {

// What an update must report: the works it touched, in ascending order, and which other kinds of
// thing it touched. The table fills the flags by position, so their order here has to match it.
struct Changed {
  const char* name;
  std::function<void()> change;
  std::vector<std::string> works;
  bool collections, notes, attachments, memberships, merges;
};

// Spells the flags out so that a failure names them. Each name is followed by a space, also the
// last, and neither the works nor the mark for everything is included.
std::string flags_of(const kept::Changes& c) {
  std::string out;
  for (auto [flag, name] : {std::pair{c.collections, "collections"}, {c.notes, "notes"},
                            {c.attachments, "attachments"}, {c.memberships, "memberships"}, {c.merges, "merges"}})
    if (flag) out.append(name).append(" ");
  return out;
}

}  // namespace

TEST_F(Kept, ChangesNameWhatEachUpdateChanged) {
  add_work(A);
  add_work(B);
  add_work(C);
  // Goes through this process's writer instead of adding raw bytes. It shares the millis counter
  // with other(), so stamps keep rising across both devices.
  const auto own = [this](Entity entity, const std::string& id, const std::string& field, Json value) {
    auto writer = log::Writer::open(library.log_folder(), DEVICE);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(std::vector<Entry>{Entry::make(Hlc{++millis, 0, DEVICE}, std::move(entity), id,
                                                              field, std::move(value))}));
  };
  // A note counts as a change of the work it belongs to, so moving n1 from A to C names both. A
  // judged pair names no work and only sets merges, while a redirect does that and names the work
  // redirected.
  const std::vector<Changed> steps = {
      {"a field of a work", [&] { append_raw(log_of(OTHER), other(Kind::work, B, "title", "New")); }, {B},
       false, false, false, false, false},
      {"a new work", [&] { append_raw(log_of(OTHER), other(Kind::work, "01HW0", "title", "New")); }, {"01HW0"},
       false, false, false, false, false},
      {"this process's own write", [&] { own(Kind::work, C, "read-state", "read"); }, {C},
       false, false, false, false, false},
      {"a note of a work", [&] { append_raw(log_of(OTHER), other(Kind::note, "n1", "work", A)); }, {A},
       false, true, false, false, false},
      {"that note moved to another work", [&] { append_raw(log_of(OTHER), other(Kind::note, "n1", "work", C)); },
       {A, C}, false, true, false, false, false},
      {"an attachment", [&] { append_raw(log_of(OTHER), other(Kind::attachment, "f1", "work", B)); }, {B},
       false, false, true, false, false},
      {"a collection", [&] { append_raw(log_of(OTHER), other(Kind::collection, "k1", "name", "Reading")); }, {},
       true, false, false, false, false},
      {"a membership", [&] { append_raw(log_of(OTHER), other(Kind::membership, "m1", "work", A)); }, {A},
       false, false, false, true, false},
      {"a pair judged", [&] {
         append_raw(log_of(OTHER), other(Kind::pair, entry::pair_id(A, B).value(), "relation", "same"));
       }, {}, false, false, false, false, true},
      {"a redirect", [&] { append_raw(log_of(OTHER), other(Kind::work, C, "redirect_to", A)); }, {C},
       false, false, false, false, true},
  };
  const std::uint64_t start = kept::state(library).generation();
  // Asked from its own generation, a fold has no changes.
  EXPECT_TRUE(kept::changes(kept::state(library), start).none());
  std::vector<std::string> all_works;
  std::uint64_t before = start;
  for (const Changed& step : steps) {
    step.change();
    const auto fold = kept::state(library);
    ASSERT_TRUE(fold) << step.name;
    const kept::Changes changed = kept::changes(fold, before);
    EXPECT_FALSE(changed.all) << step.name;
    EXPECT_EQ(changed.works, step.works) << step.name;
    // The works are left empty because they were compared above and flags_of does not look at
    // them.
    kept::Changes expected{false, {}, step.collections, step.notes, step.attachments, step.memberships, step.merges};
    EXPECT_EQ(flags_of(changed), flags_of(expected)) << step.name;
    all_works.insert(all_works.end(), step.works.begin(), step.works.end());
    // Moves the starting point on, so the next step is asked only for its own changes.
    before = fold.generation();
  }
  // From the first fold on, every step's changes together.
  const kept::Changes since_start = kept::changes(kept::state(library), start);
  std::sort(all_works.begin(), all_works.end());
  // A, B and C were touched by several steps, but the combined answer names each work once, in
  // ascending order.
  all_works.erase(std::unique(all_works.begin(), all_works.end()), all_works.end());
  EXPECT_FALSE(since_start.all);
  EXPECT_EQ(since_start.works, all_works);
  EXPECT_EQ(flags_of(since_start), "collections notes attachments memberships merges ");

  // A whole fold between: nothing is known of what changed.
  write_bytes(library.path / "library.json", read_bytes(library.path / "library.json"));
  append_raw(log_of(OTHER), other(Kind::work, B, "year", 1990));
  EXPECT_TRUE(kept::changes(kept::state(library), before).all);
  // Nor of what came before the history kept.
  const std::uint64_t long_ago = kept::state(library).generation();
  // The state is read after each append so that every one becomes an update of its own. The 80 has
  // to stay above the number of updates the history holds.
  for (int i = 0; i < 80; ++i) {
    append_raw(log_of(OTHER), other(Kind::work, B, "year", 2000 + i));
    ASSERT_TRUE(kept::state(library));
  }
  EXPECT_TRUE(kept::changes(kept::state(library), long_ago).all);
  EXPECT_FALSE(kept::changes(kept::state(library), kept::state(library).generation()).all);
}

TEST_F(Kept, AWritesClockIsTheLogsWithoutReadingItAgain) {
  add_work(A);
  expect_same("first read");
  // Stamps ahead of the time, one of them with a counter already taken.
  append_raw(log_of(OTHER), line(OTHER, NOW + 500000, Kind::work, A, "title", "Later") + "\n");
  append_raw(log_of(THIRD), line(THIRD, NOW + 500000, Kind::work, B, "title", "As late") + "\n");
  ASSERT_TRUE(kept::state(library));
  // The reference answer, taken from the log itself. It reads the log, so calls to it must stay
  // outside the stretches where reads are counted.
  const auto stamps = [&] {
    auto clock = log_stamps::observed_clock(library.log_folder(), DEVICE, NOW);
    EXPECT_TRUE(clock);
    return clock ? std::pair(clock->millis, clock->counter) : std::pair<std::uint64_t, std::uint16_t>();
  };
  const auto read_clock = stamps();
  EXPECT_EQ(read_clock.first, NOW + 500000);

  LogReads reads(library.log_folder());
  // The time passed in is well behind the log's newest stamps, so the clock must come from the
  // kept fold and not from NOW.
  auto kept_clock = filing::clock_for(library, NOW);
  ASSERT_TRUE(kept_clock);
  EXPECT_EQ(reads.take(), 0u);
  EXPECT_EQ(std::pair(kept_clock->millis, kept_clock->counter), read_clock);

  // A write while the fold is read elsewhere waits to be taken in; the next
  // write's clock is still the log's, and the fold is kept for later reads.
  kept::Counts before;
  {
    // While this is held, the kept fold can't be changed in place, so the append below has to
    // wait.
    auto held = kept::state(library);
    ASSERT_TRUE(held);
    auto writer = log::Writer::open(library.log_folder(), DEVICE);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(std::vector<Entry>{Entry::make(Hlc{NOW + 600000, 0, DEVICE}, Kind::work, A, "year", 7)}));
    before = kept::counts();
    auto clock = filing::clock_for(library, NOW);
    ASSERT_TRUE(clock);
    // The waiting write at NOW + 600000 must already count, or the next stamp could fall behind an
    // entry in the log.
    EXPECT_EQ(std::pair(clock->millis, clock->counter), stamps());
    EXPECT_EQ(clock->millis, NOW + 600000);
  }
  expect_same("after the held fold was let go");
  // The waiting write was taken into the kept fold once the holder was gone, with no whole fold in
  // between.
  EXPECT_EQ(kept::counts().whole, before.whole);
  // Discards the reads made by the comparisons above, so the check below counts those of clock_for
  // alone.
  reads.take();

  // Nothing kept: the log is read for it.
  kept::forget_all();
  auto unkept_clock = filing::clock_for(library, NOW);
  ASSERT_TRUE(unkept_clock);
  EXPECT_GT(reads.take(), 0u);
  EXPECT_EQ(std::pair(unkept_clock->millis, unkept_clock->counter), stamps());
}

TEST_F(Kept, ListenersHearOfWholeFoldsAlone) {
  // These are static because the listener stays registered after the test ends and must not refer
  // to anything that is gone by then.
  static std::vector<std::uint64_t> heard;
  static std::vector<const Fold*> folds;
  static bool listening = false;
  // If the test runs again in the same process, a second listener would enter every fold twice.
  if (!listening) {
    kept::after_whole_fold([](const kept::SharedFold& fold) {
      heard.push_back(fold.generation());
      folds.push_back(&*fold);
    });
    listening = true;
  }
  heard.clear();
  folds.clear();
  add_work(A);
  std::uint64_t first_generation = 0;
  {
    auto first = kept::state(library);
    ASSERT_TRUE(first);
    first_generation = first.generation();
    // Has to stop the test on failure, since front() below needs at least one fold.
    ASSERT_EQ(heard, std::vector<std::uint64_t>{first_generation});
    // The listener was given the very fold the caller receives: the addresses are compared, not
    // the contents.
    EXPECT_EQ(folds.front(), &*first);
  }
  // Bytes another process appended are taken into the kept fold (held by
  // nobody else): no whole fold.
  append_raw(log_of(OTHER), other(Kind::work, A, "title", "Later"));
  auto updated = kept::state(library);
  ASSERT_TRUE(updated);
  // The generation moves with an update too, so a new generation alone doesn't mean that listeners
  // were called.
  EXPECT_NE(updated.generation(), first_generation);
  EXPECT_EQ(heard.size(), 1u);
  // A library opened again is folded whole.
  kept::forget_all();
  auto again = kept::state(library);
  ASSERT_TRUE(again);
  // One for the first read and one for this; the update between them added nothing.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard.back(), again.generation());
}
