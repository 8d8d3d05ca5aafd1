#pragma once
// The stamps of every entry of a log folder, for a writer's clock. A clock
// takes in only milliseconds and counters, so that is all this keeps: the
// whole log is read on every write, and building entries for it would cost
// more than the write itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"

namespace vexo_cite::log_stamps {

struct Stamp {
  std::uint64_t millis;
  std::uint16_t counter;
};

// Every stamp of the lines log::read_all would read, in stamp order.
Result<std::vector<Stamp>> read_all(const std::filesystem::path& folder);

// A new clock for `device` that has observed every stamp of the folder's log at `now`.
Result<Clock> observed_clock(const std::filesystem::path& folder, std::string device, std::uint64_t now);

}  // namespace vexo_cite::log_stamps
