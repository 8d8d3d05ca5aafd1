// filing::clock_for scans only the stamps of the log; it must end where a clock
// that observed every entry log::read_all reads, in stamp order, ends.
#include <gtest/gtest.h>

#include "filing_fixture.hpp"
#include "vexo_cite/filing.hpp"

using namespace filing_fixture;

namespace {

class FilingClock : public LibraryTest {
 protected:
  std::string line(Hlc stamp, const std::string& field = "title", Json value = "T") {
    return Entry::make(std::move(stamp), Kind::work, A, field, std::move(value)).line().value();
  }
  void log_file(const std::string& device, const std::string& bytes) {
    write_bytes(library.log_folder() / (device + ".jsonl"), bytes);
  }
};

}  // namespace

TEST_F(FilingClock, ObservesExactlyTheEntriesTheLogReaderReads) {
  const std::string THIRD = "00000000cafe";
  // Out of order within and across files, counters near their end, one
  // stamp far ahead on a line that does not read, a torn last line, an
  // escaped text, a line that is not UTF-8, blank lines.
  log_file(OTHER, line(Hlc{NOW + 10, 0xFFFE, OTHER}) + "\n" + line(Hlc{NOW + 10, 3, OTHER}) + "\n\n   \n" +
                      line(Hlc{NOW + 10, 0xFFFF, OTHER}, "note", "a \"quoted\" \\ text") + "\n" +
                      "{\"hlc\":\"2030-01-01T00:00:00.000Z-0000-fedcba987654\",\"entity\":\"work\"}\n" +
                      "\xff\xfe not text\n" + line(Hlc{NOW + 20, 1, OTHER}).substr(0, 40));
  log_file(THIRD, line(Hlc{NOW + 10, 0xFFFF, THIRD}) + "\n" + line(Hlc{NOW + 9, 4, THIRD}) + "\n" +
                      line(Hlc{NOW + 11, 0, THIRD}) + "\n");
  log_file(DEVICE, line(Hlc{NOW - 50, 2, DEVICE}) + "\n" + line(Hlc{NOW + 11, 0, DEVICE}) + "\n");

  auto read = library.read();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->entries.size(), 8u);
  ASSERT_EQ(read->malformed.size(), 3u);
  for (std::uint64_t now : {std::uint64_t{0}, NOW + 10, NOW + 11, NOW + 12, NOW + 100000}) {
    SCOPED_TRACE(now);
    Clock want(DEVICE);
    for (const Entry& e : read->entries) want.observe(e.hlc, now);
    auto clock = filing::clock_for(library, now);
    ASSERT_TRUE(clock) << clock.error().text;
    EXPECT_EQ(std::pair(clock->millis, clock->counter), std::pair(want.millis, want.counter));
    EXPECT_EQ(clock->device, DEVICE);
  }
}

TEST_F(FilingClock, NoLogFolderGivesAFreshClock) {
  auto clock = filing::clock_for(library, NOW);
  ASSERT_TRUE(clock);
  const Hlc first = clock->stamp(NOW);
  EXPECT_EQ(first, (Hlc{NOW, 0, DEVICE}));
}
