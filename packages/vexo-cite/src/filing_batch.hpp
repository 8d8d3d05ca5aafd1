#pragma once
// A batch before it is stamped: the filing operations list what they change,
// and filing::stamp_and_write stamps the list in order and appends it in one go.
#include <cstdint>
#include <string>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::filing {

struct Change {
  Entity entity;
  std::string id;
  std::string field;
  Json value;
};

// Stamps each change with the clock's next stamp, in list order, and writes the batch.
Status stamp_and_write(const Library& library, Clock& clock, std::uint64_t now, std::vector<Change> changes);
// The same with a fresh clock from `clock_for`, taken even for an empty list.
Status write_changes(const Library& library, std::uint64_t now, std::vector<Change> changes);

}  // namespace vexo_cite::filing
