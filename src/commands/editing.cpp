/*
 * Carries out the commands that change references: creating one, setting its read state, rating or
 * note, moving works to and from the Trash, and purging. Handlers do their library work inside
 * with_library and turn an error into a failure reply. The four that change one existing work go
 * through change_work, which runs check_work first, so an unknown id is refused before the library
 * is asked to write. The bulk Trash and purge handlers pass their ids straight to filing instead.
 * create_work validates its form before the library is locked, then reads the list back to answer
 * with the finished row.
 */
#include "commands/editing.hpp"

#include <array>
#include <optional>

#include "commands/reading.hpp"
#include "core/clock.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/collections.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

using vexo_cite::Fields;
using vexo_cite::Json;
using vexo_cite::Library;
namespace filing = vexo_cite::filing;
namespace unicode = vexo_cite::unicode;

namespace {

// Fields the library keeps for itself, in byte order. "purged" is among them
// because the fold drops a work that carries it: a form holding it would
// write a reference that never shows.
constexpr std::array<std::string_view, 9> RESERVED = {
    "date-added", "date-modified", "deleted", "keys", "library-id", "purged", "rating", "read-state", "redirect_to",
};

bool is_reserved(std::string_view name) {
  for (std::string_view reserved : RESERVED)
    if (reserved == name) return true;
  return false;
}

// Numbers, booleans and objects are never empty, so 0, false and {} are stored, while null, [] and
// a string such as "  " are left out.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return unicode::trim(value.get_ref<const std::string&>()).empty();
  if (value.is_array()) return value.empty();
  return false;
}

}  // namespace

std::expected<Fields, std::string> record_from_form(const Json& form) {
  Fields record;
  // A form that is no object leaves the record empty, so it is refused by the title check below.
  if (form.is_object()) {
    for (const auto& [name, value] : form.items()) {
      // Tested before emptiness: a form with "rating": null is refused, not quietly accepted
      // without the field.
      if (is_reserved(name)) return std::unexpected("\"" + name + "\" is not something a new reference sets");
      if (is_empty_value(value)) continue;
      record.emplace(name, value);
    }
  }
  if (unicode::trim(vexo_cite::read::text(record, "title")).empty())
    return std::unexpected(std::string("A reference needs a title"));
  // An empty "type" was dropped by the loop, so it gets the default just as a missing one does.
  if (!record.contains("type")) record.emplace("type", "article-journal");
  return record;
}

std::expected<void, std::string> check_work(const Library& library, std::string_view id, bool trash_passes) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(err(std::move(fold.error())));
  const vexo_cite::Thing* work = fold->works.find(id);
  if (!work) return std::unexpected("No record " + std::string(id));
  if (work->deleted && !trash_passes) return std::unexpected("Record " + std::string(id) + " is in the trash");
  return {};
}

namespace handlers {

namespace {

// Locks `Open`, checks the work, then runs the change with the time read once.
template <class Change>
Reply change_work(Context& context, const std::string& id, bool trash_passes, Change&& change) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    // A failed check returns before `change` is called, so nothing is written and the clock is not
    // read.
    if (auto checked = check_work(library, id, trash_passes); !checked) return failure(std::move(checked.error()));
    return done(change(library, now_ms()));
  });
}

}  // namespace

Reply create_work(Context& context, const Args& args) {
  auto record = record_from_form(args.json(0));
  if (!record) return failure(std::move(record.error()));
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto id = vexo_cite::import::record(library, *record, now_ms());
    if (!id) return failure(err(std::move(id.error())));
    // A row holds values worked out from the whole library, so the answer is picked from the live
    // list and not built from the form.
    auto rows = works_in(library, false);
    if (!rows) return failure(std::move(rows.error()));
    for (const Work& row : *rows)
      if (row.id == *id) return ok_record(row);
    // The write has already succeeded here, and this failure does not undo it.
    return failure("The reference was written but did not come back");
  });
}

Reply set_read(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  const bool read = args.flag(1);
  return change_work(context, id, false, [&](const Library& library, std::uint64_t now) {
    return filing::set_read_state(library, id, read, now);
  });
}

Reply set_favourite(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  // The favourite flag has no field of its own: it is stored as a rating. Marking a work rated 3
  // passes 5 in its place, and unmarking passes no rating at all.
  const std::optional<std::uint8_t> rating = args.flag(1) ? std::optional<std::uint8_t>(5) : std::nullopt;
  return change_work(context, id, false, [&](const Library& library, std::uint64_t now) {
    return filing::set_rating(library, id, rating, now);
  });
}

Reply set_note(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  const std::string& note = args.text(1);
  // A note of white space alone is no note: it deletes the work's notes.
  std::optional<std::string_view> body;
  // Only the test uses the trimmed text, so a note with words keeps its outer white space. `body`
  // is a view of the string `args` holds, which outlives the change.
  if (!unicode::trim(note).empty()) body = note;
  return change_work(context, id, false, [&](const Library& library, std::uint64_t now) {
    return filing::set_note(library, id, body, now);
  });
}

Reply set_trashed(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  const bool trashed = args.flag(1);
  // Works in the Trash pass the check, since restoring one has to reach it; with false here each
  // restore would be refused.
  return change_work(context, id, true, [&](const Library& library, std::uint64_t now) {
    return filing::set_trashed(library, id, trashed, now);
  });
}

Reply set_trashed_many(Context& context, const Args& args) {
  return with_library(context.shell, [&](const Library& library) {
    return done(filing::set_trashed_many(library, args.texts(0), args.flag(1), now_ms()));
  });
}

Reply purge_works(Context& context, const Args& args) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    // Only success or failure is used from the result; empty_trash, by contrast, answers how many
    // works went.
    auto swept = filing::purge(library, args.texts(0), now_ms());
    if (!swept) return failure(err(std::move(swept.error())));
    return ok_null();
  });
}

Reply empty_trash(Context& context, const Args&) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto purged = filing::empty_trash(library, now_ms());
    if (!purged) return failure(err(std::move(purged.error())));
    return ok_count(*purged);
  });
}

}  // namespace handlers

}  // namespace scrivela
