/*
 * Cuts a reading of the real-time clock down to whole milliseconds.
 */
#include "core/clock.hpp"

namespace scrivela {

std::uint64_t millis_of(const std::timespec& reading) {
  if (reading.tv_sec < 0) return 0;
  // Truncates: 2 s and 1999999 ns give 2001.
  return static_cast<std::uint64_t>(reading.tv_sec) * 1000 + static_cast<std::uint64_t>(reading.tv_nsec) / 1000000;
}

std::uint64_t now_ms() {
  std::timespec reading{};
  ::clock_gettime(CLOCK_REALTIME, &reading);
  return millis_of(reading);
}

}  // namespace scrivela
