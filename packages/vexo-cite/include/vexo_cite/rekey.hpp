#pragma once
// Re-keying: recomputes every live work's identity keys with the current
// rules and writes the "keys" field of each work whose list changed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::dedup {

// One "keys" entry per representative, live work whose keys changed, in id
// order, each with its own tick of the clock.
std::vector<Entry> rekey(const Fold& fold, Clock& clock, std::uint64_t now);
// The same over the named works alone (a merged-away member standing for its
// representative), when every other work's keys are known to be current.
std::vector<Entry> rekey(const Fold& fold, std::span<const std::string> named, Clock& clock, std::uint64_t now);

}  // namespace vexo_cite::dedup

namespace vexo_cite::filing {

// Re-keys the library in one batch; answers the number of works written.
Result<std::size_t> rekey(const Library& library, std::uint64_t now);

}  // namespace vexo_cite::filing
