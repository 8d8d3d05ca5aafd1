/*
 * Checks the ids, the clock stamps and the Clock that issues them. The first tests cover minting
 * and refusing ids, the middle ones the text form of a stamp, its order and its date arithmetic.
 * The last ones set a Clock to a known state and follow its millis and counter through stamp and
 * observe. They rest on one rule: a new stamp must exceed what the clock has issued or seen,
 * except at the cap, where there is no room left.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "vexo_cite/hlc.hpp"
#include "vexo_cite/id.hpp"

using namespace vexo_cite;

namespace {
const std::string DEV = "0123456789ab";
Hlc stamp(std::uint64_t ms, std::uint16_t c, std::string d = DEV) { return Hlc{ms, c, std::move(d)}; }
// Sets the state directly, so a case can start at a full counter without issuing thousands of
// stamps first.
Clock clock_at(std::uint64_t ms, std::uint16_t c) {
  Clock clock(DEV);
  clock.millis = ms;
  clock.counter = c;
  return clock;
}
}  // namespace

TEST(Ids, MintEncodesTimeAndPassesTheCheck) {
  EXPECT_EQ(id::mint(0).value().substr(0, 10), "0000000000");
  // This is 2^48 - 1. Ten characters of five bits hold 50 bits, so the first one carries only
  // three of the 48 and is at most 7. One millisecond more must be an error, since wrapping round
  // would sort a late id first.
  EXPECT_EQ(id::mint(281474976710655ULL).value().substr(0, 10), "7ZZZZZZZZZ");
  EXPECT_EQ(id::mint(281474976710656ULL).error(), "a time past the 48 bits a ULID has");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto minted = id::mint(1700000000000ULL + i).value();
    EXPECT_TRUE(id::is_ulid(minted)) << minted;
    std::string lower = minted;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An id made of digits alone is unchanged by lower-casing and remains valid, so it is left
    // out.
    if (lower != minted) {
      EXPECT_FALSE(id::is_ulid(lower));
    }
    seen.insert(minted);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Ids sort by time as byte strings.
  EXPECT_LT(id::mint(1000).value().substr(0, 10), id::mint(1001).value().substr(0, 10));
}

TEST(Ids, IsUlidRefusals) {
  // Besides the wrong lengths, these hold I, L, O and U, which the ULID alphabet leaves out, and a
  // lower-case letter.
  for (std::string_view bad : {"", "0000000000000000000000000", "000000000000000000000000000",
                               "0000000000000000000000000I", "0000000000000000000000000L",
                               "0000000000000000000000000O", "0000000000000000000000000U",
                               "0000000000000000000000000a"})
    EXPECT_FALSE(id::is_ulid(bad)) << bad;
  EXPECT_TRUE(id::is_ulid("ZZZZZZZZZZZZZZZZZZZZZZZZZZ"));  // first character is not limited
}

TEST(DeviceIds, MintAndCheck) {
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(hlc::is_device_id(hlc::mint_device_id().value()));
  // One digit too few, one too many, upper case, a letter past f, and nothing at all.
  for (std::string_view bad : {"0123456789a", "0123456789abc", "0123456789AB", "0123456789ag", ""})
    EXPECT_FALSE(hlc::is_device_id(bad)) << bad;
}

TEST(HlcText, KnownForms) {
  EXPECT_EQ(stamp(0, 1).fmt(), "1970-01-01T00:00:00.000Z-0001-0123456789ab");
  EXPECT_EQ(stamp(0, 0).fmt(), "1970-01-01T00:00:00.000Z-0000-0123456789ab");
  // The cap is the last millisecond that a four-digit year can show. The counter is four
  // lower-case hex digits, so 10 reads 000a in the next line.
  EXPECT_EQ(stamp(hlc::CAP_MILLIS, 0xffff).fmt(), "9999-12-31T23:59:59.999Z-ffff-0123456789ab");
  EXPECT_EQ(stamp(951782400000ULL, 10).fmt(), "2000-02-29T00:00:00.000Z-000a-0123456789ab");
}

TEST(HlcText, RoundTripOverTheWholeRange) {
  // The fixed seed makes the times and counters repeat from run to run.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> ms(0, hlc::CAP_MILLIS);
  for (int i = 0; i < 20000; ++i) {
    Hlc h = stamp(ms(rng), static_cast<std::uint16_t>(rng()), hlc::mint_device_id().value());
    auto back = Hlc::parse(h.fmt());
    // Stops the test here on a failure, as the next line reads the parsed value.
    ASSERT_TRUE(back) << h.fmt();
    EXPECT_EQ(*back, h);
  }
  // The edges are the first two milliseconds, the last one of the first day, the first one of the
  // second day, and the cap.
  for (std::uint64_t edge : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{86399999}, std::uint64_t{86400000}, hlc::CAP_MILLIS})
    EXPECT_EQ(Hlc::parse(stamp(edge, 0).fmt()).value().millis, edge);
}

TEST(HlcText, ParseRefusals) {
  const std::string good = "2024-02-29T12:34:56.789Z-00ff-0123456789ab";
  ASSERT_TRUE(Hlc::parse(good));
  // The last three keep the length at 42 bytes, so only a check of the bytes themselves can refuse
  // them. The final literal is split because the hex escape would otherwise take in the digits
  // after it.
  const std::vector<std::string> bad = {
      good.substr(1),                                   // 41 bytes
      good + "0",                                       // 43 bytes
      "2024-02-29T12:34:56.789Z-00FF-0123456789ab",     // upper-case counter
      "2024-02-29T12:34:56.789Z-00ff-0123456789AB",     // upper-case device
      "+024-02-29T12:34:56.789Z-00ff-0123456789ab",     // sign in a digit field
      "2024-02-29T12:34: 6.789Z-00ff-0123456789ab",     // space in a digit field
      "2024-00-10T12:34:56.789Z-00ff-0123456789ab",     // month 00
      "2024-13-10T12:34:56.789Z-00ff-0123456789ab",     // month 13
      "2024-01-00T12:34:56.789Z-00ff-0123456789ab",     // day 00
      "2024-01-10T24:34:56.789Z-00ff-0123456789ab",     // hour 24
      "2024-01-10T12:60:56.789Z-00ff-0123456789ab",     // minute 60
      "2024-01-10T12:34:60.789Z-00ff-0123456789ab",     // second 60
      "2023-02-29T12:34:56.789Z-00ff-0123456789ab",     // not a leap year
      "2024-04-31T12:34:56.789Z-00ff-0123456789ab",     // past the month's end
      "1969-12-31T23:59:59.999Z-00ff-0123456789ab",     // before 1970
      "2024-02-29T12:34:56.789Z+00ff-0123456789ab",     // wrong separator
      "2024-02-29T12:34:56.789Z-00ff-0123456789a\xc3",  // 42 bytes, device not hex
      "2024-02-29T12:34:56.78\xc3\xa9-00ff-0123456789ab",
      "2024-02-29T12:34:56.789\xc3\xa9" "00ff-0123456789ab",  // byte 24 inside a character
  };
  for (const auto& text : bad) {
    auto parsed = Hlc::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "not a clock stamp: " + text);
  }
}

TEST(HlcOrder, MillisThenCounterThenDevice) {
  EXPECT_LT(stamp(1, 0xffff), stamp(2, 0));
  EXPECT_LT(stamp(5, 0x9), stamp(5, 0xa));
  // As bare hex text "a" would sort after "10"; as numbers, 10 is below 16.
  EXPECT_LT(stamp(5, 0xa), stamp(5, 0x10));
  EXPECT_LT(stamp(5, 1, "000000000001"), stamp(5, 1, "00000000000a"));
  EXPECT_EQ(stamp(5, 1), stamp(5, 1));
}

TEST(HlcJson, StringFormBothWays) {
  Json j = stamp(0, 1);
  EXPECT_EQ(j, "1970-01-01T00:00:00.000Z-0001-0123456789ab");
  EXPECT_EQ(j.get<Hlc>(), stamp(0, 1));
  try {
    (void)Json("nope").get<Hlc>();
    // Reached only if the conversion threw nothing, which would otherwise pass unnoticed.
    FAIL();
  } catch (const Json::exception& e) {
    EXPECT_NE(std::string(e.what()).find("not a clock stamp: nope"), std::string::npos);
  }
}

TEST(Civil, DaysBothWays) {
  EXPECT_EQ(hlc::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(hlc::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(hlc::days_from_civil(2000, 3, 1), 11017);
  // The range runs from before year 0 to past year 9999, so days before 1970 are covered too. The
  // step of 997 days lands on varying months and days.
  for (std::int64_t d = -800000; d < 3000000; d += 997) {
    auto c = hlc::civil_from_days(d);
    EXPECT_EQ(hlc::days_from_civil(c.year, c.month, c.day), d);
  }
}

TEST(ClockStamp, Table) {
  struct Case { std::uint64_t ms; std::uint16_t c; std::uint64_t now; std::uint64_t want_ms; std::uint16_t want_c; };
  // A later now is taken over with counter 0; otherwise the millis stay and the counter goes up. A
  // full counter carries into the millis, so 100/65535 becomes 101/0, ahead of the wall clock. A
  // now past the cap counts as the cap.
  const Case cases[] = {
      {100, 3, 150, 150, 0},
      {100, 3, 90, 100, 4},
      {100, 3, 100, 100, 4},
      {100, 65535, 100, 101, 0},
      {hlc::CAP_MILLIS, 65535, 5, hlc::CAP_MILLIS, 65535},  // repeats at the cap
      {0, 0, hlc::CAP_MILLIS + 1000, hlc::CAP_MILLIS, 0},    // now past the cap
  };
  for (const auto& k : cases) {
    Clock clock = clock_at(k.ms, k.c);
    Hlc got = clock.stamp(k.now);
    EXPECT_EQ(got, stamp(k.want_ms, k.want_c)) << k.ms << "/" << k.c << " now " << k.now;
    // The clock must keep what it returned, or the next stamp could repeat this one.
    EXPECT_EQ(clock.millis, k.want_ms);
    EXPECT_EQ(clock.counter, k.want_c);
  }
}

TEST(ClockObserve, Table) {
  struct Case { std::uint64_t ms; std::uint16_t c; std::uint64_t seen_ms; std::uint16_t seen_c; std::uint64_t now;
                std::uint64_t want_ms; std::uint16_t want_c; };
  // The largest of own, seen and now gives the millis, and the counter goes one past the largest
  // counter held at those millis. Own 200/9 with seen 200/7 gives 200/10; own 100/3 and seen 120/5
  // with now 150 give 150/0, as neither counter belongs to 150.
  const Case cases[] = {
      {100, 3, 200, 7, 150, 200, 8},
      {100, 3, 120, 5, 150, 150, 0},
      {100, 3, 90, 9, 50, 100, 4},
      {200, 9, 200, 7, 150, 200, 10},
      {200, 3, 200, 7, 200, 200, 8},
      {100, 65535, 50, 0, 10, 101, 0},                              // base 65535 below the cap
      {100, 2, 100, 65535, 10, 101, 0},
      {hlc::CAP_MILLIS, 65535, 0, 0, 0, hlc::CAP_MILLIS, 65535},   // full at the cap
      {0, 0, 0, 0, hlc::CAP_MILLIS + 5, hlc::CAP_MILLIS, 0},
  };
  for (const auto& k : cases) {
    Clock clock = clock_at(k.ms, k.c);
    clock.observe(stamp(k.seen_ms, k.seen_c, "ffffffffffff"), k.now);
    EXPECT_EQ(clock.millis, k.want_ms) << k.ms << "/" << k.c << " seen " << k.seen_ms << "/" << k.seen_c;
    EXPECT_EQ(clock.counter, k.want_c) << k.ms << "/" << k.c << " seen " << k.seen_ms << "/" << k.seen_c;
  }
  Clock clock = clock_at(100, 3);
  clock.observe(stamp(200, 7), 150);
  // Observing left the clock at 200/8, and now is still behind, so the stamp is 200/9 and carries
  // the clock's own device.
  EXPECT_EQ(clock.stamp(150), stamp(200, 9));
}

TEST(ClockObserve, StampsAfterObservingExceedEverything) {
  std::mt19937_64 rng(7);
  std::vector<Hlc> log;
  // About one counter in four is full, so carrying into the millis takes part as well.
  for (int i = 0; i < 500; ++i)
    log.push_back(stamp(rng() % 1000, static_cast<std::uint16_t>(rng() % 4 ? rng() % 5 : 65535),
                        i % 2 ? "aaaaaaaaaaaa" : "bbbbbbbbbbbb"));
  std::sort(log.begin(), log.end());
  Clock clock(DEV);
  for (const auto& h : log) clock.observe(h, 10);
  // The log is sorted, so passing its last stamp means passing each of them. Now stays at 10,
  // behind most of the log, so the order must come from what was observed.
  for (int i = 0; i < 5; ++i) EXPECT_GT(clock.stamp(10), log.back());
}
