#pragma once
// The library's editing operations. Every one reads the log, builds a clock
// that has observed all of it, and appends its entries in one batch.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::filing {

// A clock for the library's device that has observed every entry of the log.
Result<Clock> clock_for(const Library& library, std::uint64_t now);
// Appends the batch to this device's log; an empty batch touches nothing.
Status write(const Library& library, std::vector<Entry> entries);

// Work fields. These write for exactly the id given and check nothing: the
// caller makes sure the work exists and is live.
Status set_work_field(const Library& library, std::string_view work, std::string_view field, Json value,
                      std::uint64_t now);
// "rating": the number, or null when there is none.
Status set_rating(const Library& library, std::string_view work, std::optional<std::uint8_t> rating,
                  std::uint64_t now);
// "read-state": "read" or "unread".
Status set_read_state(const Library& library, std::string_view work, bool read, std::uint64_t now);

// The Trash. A merged work is listed as one row, so moving it in or out of the
// Trash and purging it act on every work of its group; the id given is always
// written first, then the other works of its group.
Status set_trashed(const Library& library, std::string_view work, bool trashed, std::uint64_t now);
// Refuses the first id that names no work with "There is no reference {id} in this library".
Status set_trashed_many(const Library& library, const std::vector<std::string>& works, bool trashed,
                        std::uint64_t now);
// Deletes trashed works for good and sweeps the blob files only they needed;
// answers how many blob files were removed.
Result<std::size_t> purge(const Library& library, const std::vector<std::string>& works, std::uint64_t now);
// Purges every work in the Trash; answers how many works that was.
Result<std::uint32_t> empty_trash(const Library& library, std::uint64_t now);

}  // namespace vexo_cite::filing
