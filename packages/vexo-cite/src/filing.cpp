// Work fields, the Trash and deleting for good.
#include "vexo_cite/kept.hpp"
#include "vexo_cite/filing.hpp"

#include <set>
#include <utility>

#include "filing_batch.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/fold.hpp"

namespace vexo_cite::filing {

namespace {

Status write_work_field(const Library& library, std::string_view work, std::string field, Json value,
                        std::uint64_t now) {
  return write_changes(library, now, {{Kind::work, std::string(work), std::move(field), std::move(value)}});
}

Error no_reference(std::string_view id) {
  return Error::message("There is no reference " + std::string(id) + " in this library");
}

// The list shows a merged group as one row, in the Trash when any of its works
// is; the row must leave the Trash, or be purged, as one.
bool group_in_trash(const Fold& fold, std::string_view id) {
  for (const std::string& member : fold.merges.component(id)) {
    const Thing* work = fold.works.find(member);
    if (work && work->deleted) return true;
  }
  return false;
}

// Each id as given (repeats kept), followed by the other works of its group
// that are neither given themselves nor already added. Ids a judgement names
// without any work behind them are left out, so nothing new shows up as a work.
std::vector<std::string> with_groups(const Fold& fold, const std::vector<std::string>& ids) {
  const std::set<std::string, std::less<>> given(ids.begin(), ids.end());
  std::set<std::string, std::less<>> added;
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    out.push_back(id);
    for (std::string& member : fold.merges.component(id)) {
      if (given.contains(member) || added.contains(member) || !fold.works.contains(member)) continue;
      added.insert(member);
      out.push_back(std::move(member));
    }
  }
  return out;
}

std::vector<Change> work_changes(const std::vector<std::string>& ids, std::string_view field, const Json& value) {
  std::vector<Change> changes;
  changes.reserve(ids.size());
  for (const std::string& id : ids) changes.push_back({Kind::work, id, std::string(field), value});
  return changes;
}

Status write_trashed(const Library& library, const Fold& fold, const std::vector<std::string>& ids, bool trashed,
                     std::uint64_t now) {
  Clock clock = fold.clock(library.device, now);
  return stamp_and_write(library, clock, now, work_changes(with_groups(fold, ids), "deleted", trashed));
}

}  // namespace

Status set_work_field(const Library& library, std::string_view work, std::string_view field, Json value,
                      std::uint64_t now) {
  return write_work_field(library, work, std::string(field), std::move(value), now);
}

Status set_rating(const Library& library, std::string_view work, std::optional<std::uint8_t> rating,
                  std::uint64_t now) {
  Json value = rating ? Json(static_cast<std::uint64_t>(*rating)) : Json(nullptr);
  return write_work_field(library, work, "rating", std::move(value), now);
}

Status set_read_state(const Library& library, std::string_view work, bool read, std::uint64_t now) {
  return write_work_field(library, work, "read-state", read ? "read" : "unread", now);
}

Status set_trashed(const Library& library, std::string_view work, bool trashed, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  return write_trashed(library, *fold, {std::string(work)}, trashed, now);
}

Status set_trashed_many(const Library& library, const std::vector<std::string>& works, bool trashed,
                        std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  if (works.empty()) return {};
  for (const std::string& id : works)
    if (!fold->works.contains(id)) return std::unexpected(no_reference(id));
  return write_trashed(library, *fold, works, trashed, now);
}

Result<std::size_t> purge(const Library& library, const std::vector<std::string>& works, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  for (const std::string& id : works) {
    if (!fold->works.contains(id)) return std::unexpected(no_reference(id));
    if (!group_in_trash(*fold, id))
      return std::unexpected(
          Error::message(id + " is not in the Trash; move it there before deleting it for good"));
  }
  if (works.empty()) return 0;
  Clock clock = fold->clock(library.device, now);
  if (auto written = stamp_and_write(library, clock, now, work_changes(with_groups(*fold, works), "purged", true));
      !written)
    return std::unexpected(written.error());
  // The purged works are written; the sweep needs the fold without them.
  auto after = vexo_cite::kept::state(library);
  if (!after) return std::unexpected(after.error());
  return attach::sweep_purged(library, *after).size();
}

Result<std::uint32_t> empty_trash(const Library& library, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  // Every work of a trashed row, so that the purge takes whole groups and the
  // count is the works that go.
  std::vector<std::string> trashed;
  for (const Thing& work : fold->works)
    if (group_in_trash(*fold, work.id)) trashed.push_back(std::string(work.id));
  if (auto purged = purge(library, trashed, now); !purged) return std::unexpected(purged.error());
  return static_cast<std::uint32_t>(trashed.size());
}

}  // namespace vexo_cite::filing
