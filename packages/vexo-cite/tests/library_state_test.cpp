/*
 * Writes log files byte by byte into a scratch folder and checks the Fold that Library::state
 * builds from them. Small logs pin down which files and lines count and which write wins a tie;
 * large generated ones are compared with a second route, log::read_all followed by fold::fold, or
 * with a plain map kept while the lines are written. Two tests go below the library to the chunked
 * line reader, whose result must not depend on the chunk size. The random logs use fixed seeds, so
 * a failure can be run again.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fold_same.hpp"
#include "log_lines.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/library.hpp"

using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;
using vexo_cite::checks::folds_differ;
namespace fs = std::filesystem;

namespace {

const std::string DEV_A = "aaaaaaaaaaaa";
const std::string DEV_B = "bbbbbbbbbbbb";

class LibraryState : public ::testing::Test {
 protected:
  fs::path log() const { return scratch_ / "log"; }
  void write(const std::string& name, const std::string& bytes) { write_bytes(log() / name, bytes); }

  TempFolder scratch_;
  Library library_{scratch_.path(), "LIBRARYIDLIBRARYIDLIBRARYI", DEV_A};
};

// The middle number of the stamp is fixed at 0, so two lines with the same millis and device have
// equal stamps and only their place in the log can order them. The newline is part of the result;
// without it a line counts as torn.
std::string line(std::uint64_t millis, const std::string& device, Entity kind, const std::string& id,
                 const std::string& field, const Json& value) {
  return Entry::make(Hlc{millis, 0, device}, std::move(kind), id, field, value).line().value() + "\n";
}

}  // namespace

TEST_F(LibraryState, NoLogFolderIsAnEmptyLibrary) {
  const Fold f = library_.state().value();
  EXPECT_TRUE(f.works.empty());
  EXPECT_EQ(f.skipped, 0u);
  fs::create_directories(log());
  EXPECT_TRUE(library_.state().value().works.empty());
}

TEST_F(LibraryState, ReadsOnlyLogFilesInNameOrder) {
  // Equal stamps: b.jsonl comes after a.jsonl, so its write wins.
  write("a.jsonl", line(5, DEV_A, Kind::work, "W", "title", "from a") + line(1, DEV_A, Kind::work, "W", "x", 1));
  write("b.jsonl", line(5, DEV_A, Kind::work, "W", "title", "from b"));
  // These carry stamp 9, later than the 5 in both log files, so reading even one of them would
  // change the title.
  for (const char* name : {"c.JSONL", "c.jsonl.bak", ".jsonl", "notes.txt", "cjsonl"})
    write(name, line(9, DEV_A, Kind::work, "W", "title", std::string("from ") + name));
  const Fold f = library_.state().value();
  EXPECT_EQ(*f.works.at("W").get("title"), "from b");
  EXPECT_EQ(*f.works.at("W").get("x"), 1);
}

TEST_F(LibraryState, LineOrderBreaksTiesWithinAFile) {
  write("a.jsonl", line(5, DEV_A, Kind::work, "W", "title", "first") + line(5, DEV_A, Kind::work, "W", "title", "second"));
  EXPECT_EQ(*library_.state().value().works.at("W").get("title"), "second");
}

TEST_F(LibraryState, DropsLinesThatDoNotRead) {
  const std::string good = line(1, DEV_A, Kind::work, "W", "title", "kept");
  std::string not_utf8 = line(2, DEV_A, Kind::work, "W", "bad", "e");
  // Puts the byte 0xff, which valid UTF-8 never contains, between the quotes, leaving the line
  // well formed in every other way.
  not_utf8.replace(not_utf8.find("\"e\""), 3, "\"\xff\"");
  const std::string torn = line(3, DEV_A, Kind::work, "W", "torn", "t");
  const std::string bom = "\xEF\xBB\xBF" + line(2, DEV_A, Kind::work, "W", "bom", "b");
  // The torn line loses its newline and the two bytes before it, so its JSON object is never
  // closed. It has to come last, because any text after it would join the same line.
  write("a.jsonl", "\n  \t\n" + good + "{not json}\n\xff\xfe\n" + not_utf8 + bom +
                       line(3, DEV_A, Kind::work, "W", "volume", "2") + torn.substr(0, torn.size() - 3));
  const Fold f = library_.state().value();
  // Each damaged entry writes a field of its own, so one that was read after all would raise this
  // count above title and volume.
  EXPECT_EQ(f.works.at("W").fields.size(), 2u);
  EXPECT_EQ(*f.works.at("W").get("title"), "kept");
  EXPECT_EQ(*f.works.at("W").get("volume"), "2");
}

TEST_F(LibraryState, AFolderNamedLikeALogIsPassedOverAsByTheReader) {
  write("a.jsonl", line(1, DEV_A, Kind::work, "W", "title", "t"));
  fs::create_directories(log() / "x.jsonl");
  auto state = library_.state();
  ASSERT_TRUE(state) << state.error().text;
  EXPECT_EQ(*state->works.at("W").get("title"), "t");
  auto read = log::read_all(log());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->entries.size(), 1u);
  // Both routes go on past the folder, but only read_all reports it, as a stray with a reason.
  EXPECT_EQ(read->strays, (std::vector<log::Stray>{{log() / "x.jsonl", "a folder, not a file"}}));
}

// A library of random entries and odd lines folds as log::read_all and the
// fold of its entries do.
TEST_F(LibraryState, MatchesTheFoldOfParsedEntries) {
  std::mt19937 random(7);
  const std::string ids[] = {"A", "B", "C", "D", "E"};
  const std::string fields[] = {"title", "deleted", "purged", "work", "blob", "relation", "redirect_to", "author"};
  const Json values[] = {true, false, nullptr, "same", "distinct", "A", "B", "C", "x\u00e9\n", 1, -0.0, 2.5,
                         Json::array({1, "two"}), Json::object({{"k", "v"}}), 18446744073709551615ULL};
  const Entity kinds[] = {Kind::work, Kind::collection, Kind::note, Kind::attachment, Kind::membership,
                          Kind::log, Kind::pair, Entity::Other("tag")};
  for (const std::string& device : {DEV_A, DEV_B, std::string("cccccccccccc")}) {
    std::string text;
    for (int i = 0; i < 600; ++i) {
      const Entity& kind = kinds[random() % std::size(kinds)];
      std::string id = ids[random() % std::size(ids)];
      // Two kinds need ids of a set form: a pair's id is made from two ids, and a log entry's id
      // is the device that writes it.
      if (kind == Entity(Kind::pair)) id = entry::pair_id(id, ids[random() % std::size(ids)]).value();
      if (kind == Entity(Kind::log)) id = device;
      // Each device has only 40 * 2 = 80 possible stamps for its 600 lines, so ties are common and
      // the order of lines is tested along with the stamps.
      Entry e = Entry::make(Hlc{random() % 40, static_cast<std::uint16_t>(random() % 2), device}, kind, id,
                            fields[random() % std::size(fields)], values[random() % std::size(values)]);
      if (random() % 20 == 0) e.schema = random() % 3;
      std::string one = e.line().value();
      // Cases 0, 2, 3 and 5 spoil the line. Case 1 only adds JSON whitespace, and case 4 slips an
      // unknown member in before the closing brace. Four in 25 of 1800 lines is about 288, leaving
      // some 1512, above the 1400 asked for below.
      switch (random() % 25) {
        case 0: one = one.substr(0, one.size() / 2); break;
        case 1: one = " " + one + "\r"; break;
        case 2: one = ""; break;
        case 3: one += "\xff"; break;
        case 4: one.insert(one.size() - 1, ",\"zeta\":[1,{\"b\":2}]"); break;
        case 5: one = "\xEF\xBB\xBF" + one; break;
        default: break;
      }
      text += one + "\n";
    }
    // A work purged with the value true is drawn only about twice in 1800 lines (1/8 kind * 1/8
    // field * 1/15 value), so one is added for the check on purged below.
    if (device == DEV_B) text += line(20, device, Kind::work, "E", "purged", true);
    // Drops the final newline about half the time, leaving a last line that has no end.
    write(device + ".jsonl", text.substr(0, text.size() - random() % 2));
  }
  const auto read = log::read_all(log()).value();
  ASSERT_GT(read.entries.size(), 1400u);
  ASSERT_FALSE(read.malformed.empty());
  const Fold state = library_.state().value();
  EXPECT_EQ(folds_differ(state, fold::fold(read.entries)), "");
  // These guard the comparison above: two folds that lack pairs, authors or merges would agree
  // without having tested them.
  EXPECT_GT(state.skipped, 0u);
  EXPECT_FALSE(state.authors.empty());
  EXPECT_FALSE(state.pairs.empty());
  EXPECT_FALSE(state.purged.empty());
  EXPECT_FALSE(state.merges.members.empty());
}

// Read a chunk at a time, a file gives the lines its whole bytes give, whatever
// the chunk: lines cut by a chunk's end, longer than a chunk, a last line torn.
TEST(ChunkedLines, GiveTheLinesOfTheWholeFile) {
  TempFolder scratch;
  const std::string long_line(300, 'L');
  const std::string contents[] = {"",
                                  "\n",
                                  "a",
                                  "a\n",
                                  "a\n\nbb\n\n\nccc",
                                  "one line without an end",
                                  "short\n" + long_line + "\nx\n" + long_line,
                                  long_line + "\n" + long_line + "\n",
                                  "\xff\xfe\n{\"not\": json\n\n  \r\n"};
  for (const std::string& content : contents) {
    const fs::path file = scratch.path() / "x.jsonl";
    write_bytes(file, content);
    std::vector<std::string> whole;
    // The reference is the same splitting done over the whole content in memory. Lines are copied
    // into strings because a string_view does not own its bytes.
    log_lines::for_each_raw_line(content, [&](std::string_view line) { whole.emplace_back(line); });
    // 299, 300 and 301 lie around the 300 bytes of long_line, so a chunk ends just before its last
    // byte, just before its newline, and just after it.
    for (std::size_t chunk : {1, 2, 3, 7, 64, 299, 300, 301, 4096}) {
      log_lines::ReadBuffer buffer;
      std::vector<std::string> chunked;
      auto read = log_lines::for_each_raw_line_of_file(
          file, buffer, [&](std::string_view line) { chunked.emplace_back(line); }, chunk);
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, content.size()) << "chunk " << chunk;
      EXPECT_EQ(chunked, whole) << "chunk " << chunk << " of \"" << content << "\"";
    }
  }
  log_lines::ReadBuffer buffer;
  // A file that is not there is an error carrying errno's value, not a file without lines.
  EXPECT_EQ(log_lines::for_each_raw_line_of_file(scratch.path() / "gone.jsonl", buffer, [](std::string_view) {}),
            std::unexpected(ENOENT));
}

// What a chunked read leaves of a file's end is what its whole bytes end in,
// whatever the chunk: runs of lines shorter than what is kept before the end.
TEST(ChunkedLines, LeaveTheEndOfTheWholeFile) {
  TempFolder scratch;
  const std::string contents[] = {"", "\n", "torn", "ab\n", "a\nb\n\n\nc\nd", "0123456789\n\n\n\ntorn line",
                                  std::string(40, 'x') + "\n" + std::string(40, 'y')};
  for (const std::string& content : contents) {
    const fs::path file = scratch.path() / "x.jsonl";
    write_bytes(file, content);
    // The offset just past the last newline, which splits finished lines from the torn one. For
    // "a\nb\n\n\nc\nd" it is 8, so torn is "d", and with keep 6 before is the six bytes from
    // offset 2, "b\n\n\nc\n".
    const std::size_t whole = content.rfind('\n') == std::string::npos ? 0 : content.rfind('\n') + 1;
    for (std::size_t keep : {0, 1, 6, 48}) {
      const std::size_t before = std::min(whole, keep);
      for (std::size_t chunk : {1, 2, 3, 7, 64}) {
        log_lines::ReadBuffer buffer;
        // Starts out with stale text, so a reader that only appends, or leaves the fields alone
        // for a short file, fails.
        log_lines::Ending ending{keep, "left from another file", "and its torn line"};
        auto read = log_lines::for_each_raw_line_of_file(file, buffer, [](std::string_view) {}, chunk, &ending);
        ASSERT_TRUE(read);
        const std::string at = "chunk " + std::to_string(chunk) + ", keep " + std::to_string(keep) + " of \"" + content + "\"";
        EXPECT_EQ(ending.before, content.substr(whole - before, before)) << at;
        EXPECT_EQ(ending.torn, content.substr(whole)) << at;
      }
    }
  }
}

// A log of many read chunks: values written over across chunks and files, lines
// cut by every chunk's end. The fold keeps its values though the bytes they were
// read from are gone.
TEST_F(LibraryState, ALogOfManyChunksFoldsAsItsEntries) {
  std::mt19937 random(11);
  for (const std::string& device : {DEV_A, DEV_B}) {
    std::string text;
    while (text.size() < 2 * log_lines::READ_CHUNK + 12345) {
      const std::string id = "W" + std::to_string(random() % 500);
      const std::string field = "f" + std::to_string(random() % 6);
      Json value = std::string(random() % 200, static_cast<char>('a' + random() % 26));
      if (random() % 7 == 0) value = Json::array({random() % 1000, value});
      // Stamps are drawn at random and do not rise with the lines, so a later line often loses to
      // an earlier one, perhaps from a chunk read long before.
      text += line(random() % 100000, device, Kind::work, id, field, value);
    }
    write(device + ".jsonl", text);
  }
  const auto read = log::read_all(log()).value();
  const Fold state = library_.state().value();
  EXPECT_EQ(folds_differ(state, fold::fold(read.entries)), "");
  EXPECT_EQ(state.works.size(), 500u);
}

// Edits scattered over many things, of ids short and long and with escapes,
// each find the thing they name: the last write of each field wins.
TEST_F(LibraryState, ScatteredEditsFindTheirThings) {
  std::vector<std::string> ids;
  // Six ids for each length, differing in first digit and filler, so ids of one length can only be
  // told apart by their bytes. Each id is used for works and notes alike, so a lookup must go by
  // kind as well.
  for (const std::size_t length : {1, 26, 37, 38, 39, 47, 48, 49, 90})
    for (int n = 0; n < 6; ++n) {
      std::string id = std::to_string(n) + "W";
      id.resize(length, static_cast<char>('a' + n));
      ids.push_back(id);
    }
  ids.push_back("quote\"d");
  ids.push_back(std::string(40, 'x') + "\u00e9\\");
  ids.push_back(std::string(60, 'y') + "\"");
  const Kind kinds[] = {Kind::work, Kind::note};
  const std::string fields[] = {"title", "year", "extra"};

  std::mt19937 random(5);
  std::map<std::pair<Kind, std::string>, std::map<std::string, std::int64_t>> expected;
  std::string text;
  for (std::int64_t i = 1; i <= 4000; ++i) {
    const Kind kind = kinds[random() % 2];
    const std::string& id = ids[random() % ids.size()];
    const std::string& field = fields[random() % 3];
    // Now and then a few lines of one thing in a row, as a batch writes them.
    const int run = random() % 8 == 0 ? 3 : 1;
    // Both loops advance i, so a number is skipped after each run: a run of 3 from 1 writes 1, 2
    // and 3, and the next starts at 5. Stamps still rise strictly, so the last write to expected
    // is the winner.
    for (int k = 0; k < run; ++k, ++i) {
      text += line(static_cast<std::uint64_t>(i), DEV_A, kind, id, field, i);
      expected[{kind, id}][field] = i;
    }
  }
  write(DEV_A + ".jsonl", text);

  const Fold state = library_.state().value();
  std::size_t works = 0, notes = 0;
  for (const auto& [thing, values] : expected) {
    const Things& things = thing.first == Kind::work ? state.works : state.notes;
    ++(thing.first == Kind::work ? works : notes);
    const Thing* found = things.find(thing.second);
    ASSERT_NE(found, nullptr) << thing.second;
    for (const auto& [field, value] : values) EXPECT_EQ(found->get(field).json(), Json(value)) << thing.second << " " << field;
  }
  // The loop above finds only what is missing; the counts also catch a thing split in two or filed
  // under the wrong kind.
  EXPECT_EQ(state.works.size(), works);
  EXPECT_EQ(state.notes.size(), notes);
}

// A log of one line a thing, of every kind in turn: the things outgrow the
// lookup table sized for a usual log, and each kind keeps all of its own.
TEST_F(LibraryState, ALineForEachThingFoldsAsItsEntries) {
  const Kind kinds[] = {Kind::membership, Kind::work, Kind::note, Kind::attachment, Kind::collection};
  std::map<Kind, std::size_t> expected;
  std::string text;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const Kind kind = kinds[i % std::size(kinds)];
    // 7919 shares no factor with 5000, so i * 7919 % 5000 takes each value from 0 to 4999 once:
    // 5000 different ids in scattered order, 1000 for each kind.
    text += line(i, DEV_A, kind, "T" + std::to_string(i * 7919 % 5000), "title", "t" + std::to_string(i));
    ++expected[kind];
  }
  write(DEV_A + ".jsonl", text);
  const auto read = log::read_all(log()).value();
  const Fold state = library_.state().value();
  EXPECT_EQ(folds_differ(state, fold::fold(read.entries)), "");
  EXPECT_EQ(state.memberships.size(), expected[Kind::membership]);
  EXPECT_EQ(state.works.size(), expected[Kind::work]);
  EXPECT_EQ(state.collections.size(), expected[Kind::collection]);
  // T2919 comes from i = 1: 7919 % 5000 = 2919, kinds[1] is work, and the title is "t1".
  ASSERT_NE(state.works.find("T2919"), nullptr);
  EXPECT_EQ(state.works.find("T2919")->get("title").json(), Json("t1"));
}
