/*
 * Advances hybrid logical clocks and turns their stamps, made of milliseconds, a counter and a
 * device id, into fixed-width text and back. Formatting gets its date from civil_from_days, and
 * parsing goes back through days_from_civil and refuses a date that does not survive the round
 * trip. The JSON hooks use that same text. Clock::stamp issues a stamp and Clock::observe takes in
 * one made elsewhere; both move the same millis and counter, so a stamp must be observed before
 * the local stamp that is to sort after it.
 */
#include "vexo_cite/hlc.hpp"

#include <array>
#include <limits>

#include "vexo_cite/random.hpp"

namespace vexo_cite {

namespace hlc {

namespace {
constexpr char HEX[] = "0123456789abcdef";
constexpr std::uint64_t DAY_MS = 86400000ULL;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 over 400 gives -1, not
// 0. Without it, days and years before the start of an era would get a negative remainder.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Digits only, read as an unsigned decimal number.
std::optional<std::uint64_t> digits(std::string_view text) {
  // Empty text reads as 0, and a long number would wrap; the callers here pass pieces of two to
  // four characters.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}
}  // namespace

// Six random bytes become 12 lower-case digits, the form is_device_id accepts; the byte 0xA7 gives
// "a7". When the random source fails, the error is handed on and no id is made.
std::expected<std::string, std::string> mint_device_id() {
  std::array<unsigned char, 6> bytes{};
  if (auto ok = random::fill(bytes); !ok)
    return std::unexpected("no secure randomness here, so no device id: " + ok.error());
  std::string out;
  out.reserve(12);
  for (unsigned char b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

bool is_device_id(std::string_view text) {
  if (text.size() != 12) return false;
  for (char c : text)
    if (!is_lower_hex(c)) return false;
  return true;
}

// Counts days from 1970-01-01, which is day 0. For that date the year becomes 1969, era 4, year of
// era 369 and day of year 306, so 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  // The year is taken to start in March, so that a leap day falls at its very end and shifts no
  // later month.
  if (m <= 2) y -= 1;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? static_cast<std::int64_t>(m) - 3 : static_cast<std::int64_t>(m) + 9;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: 31 for April, 61
  // for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, which millis_from_civil_text relies on to tell real dates from
// impossible ones.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: day 135080 of an era becomes 134991, hence
  // year 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  if (month <= 2) y += 1;
  return {y, month, day};
}

std::optional<std::uint64_t> millis_from_civil_text(std::string_view t) {
  if (t.size() != 24) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' ||
      t[23] != 'Z')
    return std::nullopt;
  auto year = digits(t.substr(0, 4)), month = digits(t.substr(5, 2)), day = digits(t.substr(8, 2)),
       hour = digits(t.substr(11, 2)), minute = digits(t.substr(14, 2)), second = digits(t.substr(17, 2)),
       milli = digits(t.substr(20, 3));
  if (!year || !month || !day || !hour || !minute || !second || !milli) return std::nullopt;
  if (*month < 1 || *month > 12 || *day == 0 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const auto y = static_cast<std::int64_t>(*year);
  const auto m = static_cast<std::uint32_t>(*month);
  const auto d = static_cast<std::uint32_t>(*day);
  const std::int64_t days = days_from_civil(y, m, d);
  // The day was only checked for zero, so a day past the month's end is caught here: 2023-02-30
  // comes back as 2023-03-02 and is refused.
  if (civil_from_days(days) != Civil{y, m, d}) return std::nullopt;
  if (days < 0) return std::nullopt;  // before 1970: the millis below would be negative
  const std::int64_t ms = days * static_cast<std::int64_t>(DAY_MS) + static_cast<std::int64_t>(*hour) * 3600000 +
                          static_cast<std::int64_t>(*minute) * 60000 + static_cast<std::int64_t>(*second) * 1000 +
                          static_cast<std::int64_t>(*milli);
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace hlc

namespace {
// Digits are collected last first, then written in reverse after the padding: 7 at width 3 gives
// "007". The width is a minimum, so a longer number is written whole.
void put_digits(std::string& out, std::uint64_t value, int width) {
  char buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buffer[--n]);
}
}  // namespace

// With a four-digit year and a 12-digit device id the text is 42 bytes long, the length parse
// demands. Because the widths are fixed and the largest unit comes first, comparing such texts
// byte by byte orders them by time, then counter, then device.
std::string Hlc::fmt() const {
  const std::uint64_t days = millis / 86400000ULL;
  const std::uint64_t rest = millis % 86400000ULL;
  const hlc::Civil date = hlc::civil_from_days(static_cast<std::int64_t>(days));
  std::string out;
  out.reserve(30 + device.size());
  put_digits(out, static_cast<std::uint64_t>(date.year), 4);
  out.push_back('-');
  put_digits(out, date.month, 2);
  out.push_back('-');
  put_digits(out, date.day, 2);
  out.push_back('T');
  put_digits(out, rest / 3600000, 2);
  out.push_back(':');
  put_digits(out, (rest / 60000) % 60, 2);
  out.push_back(':');
  put_digits(out, (rest / 1000) % 60, 2);
  out.push_back('.');
  put_digits(out, rest % 1000, 3);
  out += "Z-";
  static constexpr char HEX[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(counter >> shift) & 15]);
  out.push_back('-');
  out += device;
  return out;
}

// Accepts the exact form fmt writes: 24 bytes of time, a dash, four lower-case hex digits, a dash
// and the device id. Upper-case digits are refused, so one stamp has one spelling.
std::expected<Hlc, std::string> Hlc::parse(std::string_view text) {
  auto refuse = [&] { return std::unexpected("not a clock stamp: " + std::string(text)); };
  if (text.size() != 42) return refuse();
  // Byte 24 must start a character: a UTF-8 continuation byte there is refused.
  if ((static_cast<unsigned char>(text[24]) & 0xC0) == 0x80) return refuse();
  if (text[24] != '-' || text[29] != '-') return refuse();
  std::uint16_t counter = 0;
  for (int i = 25; i < 29; ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return refuse();
    // Four digits cannot exceed 16 bits: "00ff" runs through 0, 0, 15 and 255.
    counter = static_cast<std::uint16_t>(counter * 16 + v);
  }
  const std::string_view device = text.substr(30);
  if (!hlc::is_device_id(device)) return refuse();
  const auto millis = hlc::millis_from_civil_text(text.substr(0, 24));
  if (!millis) return refuse();
  return Hlc{*millis, counter, std::string(device)};
}

void to_json(Json& out, const Hlc& stamp) { out = stamp.fmt(); }

// Throws on a value that is not a string or does not parse; `stamp` is assigned last, so it keeps
// its old value then.
void from_json(const Json& in, Hlc& stamp) {
  if (!in.is_string()) throw Json::type_error::create(302, "a clock stamp is a JSON string", &in);
  auto parsed = Hlc::parse(in.get_ref<const std::string&>());
  if (!parsed) throw Json::other_error::create(501, parsed.error(), &in);
  stamp = std::move(*parsed);
}

// Below the cap each stamp is greater than the one before, even if the wall clock stands still or
// runs back: after 1000/5, a `now` of 990 gives 1000/6.
Hlc Clock::stamp(std::uint64_t now) {
  const std::uint64_t last = millis;
  if (now > last) {
    millis = std::min(now, hlc::CAP_MILLIS);
    counter = 0;
  } else {
    millis = std::min(last, hlc::CAP_MILLIS);
    if (counter < 0xFFFF) {
      counter = static_cast<std::uint16_t>(counter + 1);
    } else if (millis < hlc::CAP_MILLIS) {
      // A full counter borrows the next millisecond: 1000/65535 is followed by 1001/0.
      millis += 1;
      counter = 0;
    }
    // At the cap with a full counter the stamp repeats the last one.
  }
  return Hlc{millis, counter, device};
}

// Moves the clock past both its own last stamp and the one seen, without issuing any. With the
// clock at 1000/5, a seen 1000/9 and a `now` of 990, it ends at 1000/10.
void Clock::observe(const Hlc& seen, std::uint64_t now) {
  const std::uint64_t l = millis, m = seen.millis;
  const std::uint64_t t = std::max({l, m, now});
  std::uint32_t base;
  // The counter goes on from whichever side holds the greatest time, or from the larger one when
  // both do. It starts again at 0 only when `now` is ahead of both.
  if (t == l && t == m) base = std::max(counter, seen.counter);
  else if (t == l) base = counter;
  else if (t == m) base = seen.counter;
  else {
    millis = std::min(t, hlc::CAP_MILLIS);
    counter = 0;
    return;
  }
  if (base < 0xFFFF) {
    millis = std::min(t, hlc::CAP_MILLIS);
    counter = static_cast<std::uint16_t>(base + 1);
  } else if (t < hlc::CAP_MILLIS) {
    millis = t + 1;
    counter = 0;
  } else {
    millis = hlc::CAP_MILLIS;
    counter = 0xFFFF;
  }
}

}  // namespace vexo_cite
