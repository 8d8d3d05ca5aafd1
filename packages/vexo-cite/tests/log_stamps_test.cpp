#include <gtest/gtest.h>

#include <random>

#include "log_stamps.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/log.hpp"

using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;

// A writer's clock comes from the stamps alone; it must end exactly where
// observing every entry read by log::read_all ends, odd lines and all.
TEST(LogStamps, ClockMatchesObservingEveryEntry) {
  TempFolder scratch;
  std::mt19937_64 rng(11);
  const std::vector<std::string> devices = {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"};
  for (const auto& device : devices) {
    std::string bytes;
    for (int i = 0; i < 400; ++i) {
      // Few distinct millis, so equal stamps across files and counters near the top are common.
      const std::uint16_t counter = rng() % 5 == 0 ? 65535 : static_cast<std::uint16_t>(rng() % 4);
      Entry e = Entry::make(Hlc{rng() % 50, counter, device}, Kind::work, "W", "f", static_cast<int>(i));
      bytes += e.line().value() + "\n";
      if (i % 37 == 0) bytes += "{\"hlc\":\"not a stamp\"}\n   \n";
      if (i % 53 == 0) bytes += e.line().value().substr(0, 30) + "\xc3\n";  // not UTF-8
    }
    bytes += Entry::make(Hlc{70, 1, device}, Kind::note, "N", "body", "cut").line().value().substr(0, 40);
    write_bytes(scratch / ("log/" + device + ".jsonl"), bytes);
  }
  write_bytes(scratch / "log/notes.txt", Entry::make(Hlc{999999, 0, devices[0]}, Kind::work, "W", "f", 1).line().value());

  for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{49}, std::uint64_t{100000}}) {
    Clock expected("dddddddddddd");
    const log::Read read = log::read_all(scratch / "log").value();
    for (const Entry& e : read.entries) expected.observe(e.hlc, now);
    Clock got = log_stamps::observed_clock(scratch / "log", "dddddddddddd", now).value();
    EXPECT_EQ(got.millis, expected.millis) << now;
    EXPECT_EQ(got.counter, expected.counter) << now;
  }
  EXPECT_TRUE(log_stamps::read_all(scratch / "missing").value().empty());
}
