#pragma once
// Hybrid logical clock stamps: the order every change of every device is put in.
//
// Text form (42 characters for a 12-character device id):
//   YYYY-MM-DDTHH:MM:SS.mmmZ-cccc-dddddddddddd
// the UTC instant of `millis`, the counter in 4 lower-case hex digits, the device.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vexo_cite/json.hpp"

namespace vexo_cite {

namespace hlc {

// 9999-12-31T23:59:59.999Z: no clock issues a larger millis, and no stamp text
// can express one.
inline constexpr std::uint64_t CAP_MILLIS = 253402300799999ULL;

// A new device id: 6 secure random bytes as 12 lower-case hex digits.
std::expected<std::string, std::string> mint_device_id();
// True for exactly 12 bytes of "0"-"9" and "a"-"f".
bool is_device_id(std::string_view text);

struct Civil {
  std::int64_t year;
  std::uint32_t month;
  std::uint32_t day;
  bool operator==(const Civil&) const = default;
};
// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
Civil civil_from_days(std::int64_t days);
// The milliseconds of the first 24 bytes of a stamp text, or nothing when they
// are not a real instant from 1970 to 9999.
std::optional<std::uint64_t> millis_from_civil_text(std::string_view first24);

}  // namespace hlc

struct Hlc {
  std::uint64_t millis = 0;
  std::uint16_t counter = 0;
  std::string device;

  // Ordered by millis, then counter, then device byte by byte (std::string
  // compares as unsigned bytes).
  friend std::strong_ordering operator<=>(const Hlc&, const Hlc&) = default;
  friend bool operator==(const Hlc&, const Hlc&) = default;

  std::string fmt() const;
  // The stamp of a text, or the refusal "not a clock stamp: {text}".
  static std::expected<Hlc, std::string> parse(std::string_view text);
};

// JSON form: a string holding the text form. Reading a string that is not a
// stamp throws the JSON reader's error carrying "not a clock stamp: {text}".
void to_json(Json& out, const Hlc& stamp);
void from_json(const Json& in, Hlc& stamp);

// A device's running clock for one operation: it observes every stamp of the
// log, then stamps the operation's new entries. Never stored.
struct Clock {
  std::string device;
  std::uint64_t millis = 0;
  std::uint16_t counter = 0;

  explicit Clock(std::string device_id) : device(std::move(device_id)) {}

  // The next stamp for a local event at `now`.
  Hlc stamp(std::uint64_t now);
  // Takes in a stamp that already exists (the receive rule).
  void observe(const Hlc& seen, std::uint64_t now);
};

}  // namespace vexo_cite
