#pragma once
// Editing references, the Trash and purging; and what other commands that
// change a reference share: the check that a work id names a work of the
// library.
#include <expected>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela {

// The record a new reference stores: the form without empty values, with
// "type" "article-journal" when it names none; or the message that refuses
// it (a field the library keeps for itself, or no title). Touches no library.
std::expected<vexo_cite::Fields, std::string> record_from_form(const vexo_cite::Json& form);

// Nothing when `id` names a work record of the library (its own record, not
// resolved through merges) and, unless `trash_passes`, that record is not in
// the Trash; else "No record {id}", "Record {id} is in the trash" or the
// fold's error text. Never writes.
std::expected<void, std::string> check_work(const vexo_cite::Library& library, std::string_view id, bool trash_passes);

namespace handlers {

Reply create_work(Context& context, const Args& args);
Reply set_read(Context& context, const Args& args);
Reply set_favourite(Context& context, const Args& args);
Reply set_note(Context& context, const Args& args);
Reply set_trashed(Context& context, const Args& args);
Reply set_trashed_many(Context& context, const Args& args);
Reply purge_works(Context& context, const Args& args);
Reply empty_trash(Context& context, const Args& args);

}  // namespace handlers

}  // namespace scrivela
