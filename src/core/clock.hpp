#pragma once
// The one clock reading a command passes into the library operations.
#include <cstdint>
#include <ctime>

namespace scrivela {

// Milliseconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
std::uint64_t now_ms();
// The same for one reading of the clock (whole seconds and nanoseconds).
std::uint64_t millis_of(const std::timespec& reading);

}  // namespace scrivela
