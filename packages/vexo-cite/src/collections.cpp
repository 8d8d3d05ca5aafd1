// Collections and tags, memberships, and the note of a work.
#include "vexo_cite/kept.hpp"
#include "vexo_cite/collections.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "filing_batch.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::filing {

namespace {

// Wraps the text id::mint gives on failure in an Error, so callers can return the result as it is.
Result<std::string> mint(std::uint64_t now) {
  auto minted = id::mint(now);
  if (!minted) return std::unexpected(Error::message(std::move(minted.error())));
  return std::move(*minted);
}

// No text becomes JSON null rather than an empty string, so set_collection_color without a color
// writes a null color.
Json optional_text(std::optional<std::string_view> text) { return text ? Json(*text) : Json(nullptr); }

// The field's text, or nothing when it is missing or not a string.
std::optional<std::string> text_of(const Thing& thing, std::string_view field) { return thing.get(field).string(); }

}  // namespace

// A collection is written as changes that share one fresh id. Without a color no color change is
// written at all, unlike set_collection_color, which writes null.
Result<std::string> create_collection(const Library& library, std::string_view name, std::string_view kind,
                                      std::optional<std::string_view> color, std::uint64_t now) {
  auto id = mint(now);
  if (!id) return id;
  std::vector<Change> changes = {{Kind::collection, *id, "name", name}, {Kind::collection, *id, "kind", kind}};
  if (color) changes.push_back({Kind::collection, *id, "color", *color});
  // All fields go in one call, and the id is returned only once that call has succeeded.
  if (auto written = write_changes(library, now, std::move(changes)); !written)
    return std::unexpected(written.error());
  return id;
}

Status set_collection_field(const Library& library, std::string_view collection, std::string_view field,
                            Json value, std::uint64_t now) {
  return write_changes(library, now,
                       {{Kind::collection, std::string(collection), std::string(field), std::move(value)}});
}

Status set_collection_name(const Library& library, std::string_view collection, std::string_view name,
                           std::uint64_t now) {
  return set_collection_field(library, collection, "name", name, now);
}

Status set_collection_color(const Library& library, std::string_view collection,
                            std::optional<std::string_view> color, std::uint64_t now) {
  return set_collection_field(library, collection, "color", optional_text(color), now);
}

// Deleting is one more field change. The memberships that name the collection are not touched
// here.
Status delete_collection(const Library& library, std::string_view collection, std::uint64_t now) {
  return set_collection_field(library, collection, "deleted", true, now);
}

// Each call mints a new membership without looking for an existing one, so adding a work twice
// leaves two; remove_from ends both.
Result<std::string> add_to(const Library& library, std::string_view collection, std::string_view work,
                           std::uint64_t now) {
  auto id = mint(now);
  if (!id) return id;
  if (auto written = write_changes(library, now,
                                   {{Kind::membership, *id, "collection", collection},
                                    {Kind::membership, *id, "work", work}});
      !written)
    return std::unexpected(written.error());
  return id;
}

// Returns how many memberships were ended, which is 0 when none matched.
Result<std::size_t> remove_from(const Library& library, std::string_view collection, std::string_view work,
                                std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  // The list shows a merged group as one row, filed wherever any of its works is.
  const std::vector<std::string> group = fold->merges.component(work);
  const std::set<std::string, std::less<>> works(group.begin(), group.end());
  std::vector<Change> changes;
  for (const Thing& membership : fold->memberships) {
    // Memberships already deleted are passed over, so they are neither written again nor counted.
    if (membership.deleted || !membership.get("collection").is_text(collection)) continue;
    const auto of = text_of(membership, "work");
    if (of && works.contains(*of)) changes.push_back({Kind::membership, std::string(membership.id), "deleted", true});
  }
  // Counted before the list is moved into the write below.
  const std::size_t ended = changes.size();
  Clock clock = fold->clock(library.device, now);
  if (auto written = stamp_and_write(library, clock, now, std::move(changes)); !written)
    return std::unexpected(written.error());
  return ended;
}

// Both the asked work and each note's owner are resolved before comparing. If A and B are merged,
// a note written on A is found when asking for B.
std::vector<Note> live_notes(const Fold& fold, std::string_view work) {
  const std::string representative = fold.resolve(work);
  std::vector<Note> notes;
  for (const Thing& note : fold.notes) {
    if (note.deleted) continue;
    const auto owner = text_of(note, "work");
    if (!owner || fold.resolve(*owner) != representative) continue;
    notes.push_back({std::string(note.id), text_of(note, "body").value_or(std::string())});
  }
  // The order matters to callers: set_note keeps the first note, and note_of joins the bodies in
  // this order.
  std::sort(notes.begin(), notes.end());
  return notes;
}

// Blank notes are skipped but the others keep their own whitespace: bodies "a", " " and "b" give
// "a", an empty line, then "b". With nothing but blank notes the result is empty, not an empty
// string.
std::optional<std::string> note_of(const Fold& fold, std::string_view work) {
  std::optional<std::string> joined;
  for (Note& note : live_notes(fold, work)) {
    if (unicode::trim(note.body).empty()) continue;
    if (joined)
      *joined += "\n\n" + note.body;
    else
      joined = std::move(note.body);
  }
  return joined;
}

// Leaves at most one live note for the merged group. With notes n1 and n2, a body is written to n1
// and n2 is deleted; without a body both are deleted.
Status set_note(const Library& library, std::string_view work, std::optional<std::string_view> body,
                std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  const std::vector<Note> notes = live_notes(*fold, work);
  Clock clock = fold->clock(library.device, now);

  std::vector<Change> changes;
  std::optional<std::string> kept;
  // An empty string still counts as a body: the note stays live with empty text, which note_of
  // then skips.
  if (body) {
    if (!notes.empty()) {
      kept = notes.front().id;
    } else {
      auto id = mint(now);
      if (!id) return std::unexpected(id.error());
      kept = std::move(*id);
      // A new note needs its work, or live_notes would not find it. A kept note retains the work
      // it has, which may be another one of the merged group.
      changes.push_back({Kind::note, *kept, "work", work});
    }
    changes.push_back({Kind::note, *kept, "body", *body});
  }
  // Without a body, kept is empty and equals no id, so every live note is deleted.
  for (const Note& note : notes)
    if (note.id != kept) changes.push_back({Kind::note, note.id, "deleted", true});
  return stamp_and_write(library, clock, now, std::move(changes));
}

}  // namespace vexo_cite::filing
