// Works carried in documents, taken into a library.
#include "vexo_cite/import_document.hpp"

#include <algorithm>

#include "import_session.hpp"
#include "json_text.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::import {

namespace {

// A library id is a log entry's id and a "pair" id's half: never empty,
// never holding the pair separator or white space.
bool can_be_library_id(std::string_view id) {
  if (id.empty() || id.find(':') != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < id.size();)
    if (unicode::is_white_space(unicode::next(id, pos))) return false;
  return true;
}

// A value no log reader would take back: written, the work would be lost.
bool nests_too_deep(const DocumentWork& work) {
  return std::any_of(work.work.begin(), work.work.end(),
                     [](const auto& field) { return json_text::nested_deeper_than(field.second); });
}

}  // namespace

Result<FromDocument> from_document(const Library& library, std::vector<DocumentWork> carried, std::uint64_t now) {
  // One fold for the whole call; the author entry it lacks is no work.
  auto session = begin_session(library, now);
  if (!session) return std::unexpected(session.error());
  const Fold* fold = &session->fold;
  Clock* clock = &session->clock;
  const std::string date_added = read::time_text(now);

  FromDocument result;
  std::vector<Entry> entries;
  for (DocumentWork& work : carried) {
    if (!can_be_library_id(work.id)) {
      result.refused.emplace_back(work.id, std::string(REFUSED_ID));
      continue;
    }
    if (nests_too_deep(work)) {
      result.refused.emplace_back(work.id, std::string(NESTED_TOO_DEEP));
      continue;
    }
    // The fold drops every entry of a purged id, so writing would add nothing.
    if (fold->purged.contains(work.id)) continue;
    auto view = fold->view(work.id);
    if (!view) {
      std::string id = work.id;
      auto added = std::move(work).into_entries(*clock, now);
      entries.insert(entries.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
      entries.push_back(Entry::make(clock->stamp(now), Kind::work, id, "date-added", date_added));
      result.added.push_back(std::move(id));
      continue;
    }
    if (!view->deleted) continue;
    // The group reads as trashed while any of its works holds the flag, so
    // each such work is taken out with the carried id.
    entries.push_back(Entry::make(clock->stamp(now), Kind::work, work.id, "deleted", false));
    for (const std::string& member : fold->merges.component(work.id)) {
      if (member == work.id) continue;
      const Thing* thing = fold->works.find(member);
      if (thing && thing->deleted)
        entries.push_back(Entry::make(clock->stamp(now), Kind::work, member, "deleted", false));
    }
    result.restored.push_back(work.id);
  }

  // One append for every work of the call; an empty batch touches nothing.
  if (auto written = filing::write(library, std::move(entries)); !written) return std::unexpected(written.error());
  return result;
}

}  // namespace vexo_cite::import
