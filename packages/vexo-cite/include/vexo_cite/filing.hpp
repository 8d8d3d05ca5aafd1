#pragma once
// The library's editing operations. Every one reads the log, builds a clock
// that has observed all of it, and appends its entries in one batch.
#include <cstdint>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::filing {

// A clock for the library's device that has observed every entry of the log.
Result<Clock> clock_for(const Library& library, std::uint64_t now);
// Appends the batch to this device's log; an empty batch touches nothing.
Status write(const Library& library, std::vector<Entry> entries);

}  // namespace vexo_cite::filing
