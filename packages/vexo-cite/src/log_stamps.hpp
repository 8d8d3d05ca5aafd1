#pragma once
// A writer's clock: it observes the stamp of every entry of the log, in stamp
// order, together with the current time. A clock takes in only milliseconds
// and counters, so a stamp is kept packed in one word: millis << 16 | counter.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"

namespace vexo_cite::log_stamps {

// A new clock for `device` that has observed every packed stamp, in stamp
// order, at `now`. Equal milliseconds and counters are equal to a clock
// whatever their devices, so the device is not needed.
Clock observed(std::span<const std::uint64_t> seen, std::string device, std::uint64_t now);

// Every packed stamp of the lines log::read_all would read, in reading order.
Result<std::vector<std::uint64_t>> read_all(const std::filesystem::path& folder);

// A new clock for `device` that has observed every stamp of the folder's log at
// `now`: the clock of a write that needs no fold.
Result<Clock> observed_clock(const std::filesystem::path& folder, std::string device, std::uint64_t now);

}  // namespace vexo_cite::log_stamps
