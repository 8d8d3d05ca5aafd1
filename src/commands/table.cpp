/*
 * Ties the names of the commands the page can call to their parameters, the place where they run
 * and the handler that does the work. A row names one of the parameter lists above it, and
 * commands of the same shape share a list. Handlers fetch their arguments by position, so the
 * order within a list is a contract with the handler's code. The finished table is handed out as a
 * read-only view.
 */
#include "commands/table.hpp"

#include <array>

#include "commands/about.hpp"
#include "commands/account.hpp"
#include "commands/attachments.hpp"
#include "commands/citations.hpp"
#include "commands/collections.hpp"
#include "commands/connection.hpp"
#include "commands/duplicates.hpp"
#include "commands/editing.hpp"
#include "commands/import_export.hpp"
#include "commands/opening.hpp"
#include "commands/reading.hpp"
#include "commands/settings.hpp"
#include "commands/sync.hpp"
#include "commands/titlebar.hpp"
#include "commands/writer_extension.hpp"

namespace scrivela {

namespace {

using enum ArgType;
using enum Runs;
namespace h = handlers;

// These lists live as long as the program, so a row can refer to one without a copy. This one is
// for commands that take no arguments.
constexpr std::array<Param, 0> NONE{};
// The outer braces are for std::array, the next for the plain array within it and the innermost
// for one Param; the longer lists repeat just the innermost.
constexpr std::array<Param, 1> ID{{{"id", text}}};
constexpr std::array<Param, 1> IDS{{{"ids", texts}}};
constexpr std::array<Param, 1> FIELDS{{{"fields", object}}};
// In this list and the ones down to IDS_TRASHED, position 0 says which work or works are meant and
// position 1 carries the new value.
constexpr std::array<Param, 2> ID_READ{{{"id", text}, {"read", flag}}};
constexpr std::array<Param, 2> ID_FAVOURITE{{{"id", text}, {"favourite", flag}}};
constexpr std::array<Param, 2> ID_NOTE{{{"id", text}, {"note", text}}};
constexpr std::array<Param, 2> ID_TRASHED{{{"id", text}, {"trashed", flag}}};
// Differs from ID_TRASHED in the type at position 0, a list of texts instead of one text, so the
// two commands cannot share a list.
constexpr std::array<Param, 2> IDS_TRASHED{{{"ids", texts}, {"trashed", flag}}};
// The colour has an argument type of its own and is not declared as plain text.
constexpr std::array<Param, 3> NAME_KIND_COLOR{{{"name", text}, {"kind", text}, {"color", color}}};
constexpr std::array<Param, 2> COLLECTION_NAME{{{"collection", text}, {"name", text}}};
constexpr std::array<Param, 2> COLLECTION_COLOR{{{"collection", text}, {"color", color}}};
constexpr std::array<Param, 1> COLLECTION{{{"collection", text}}};
// Shared by adding and removing, so a change here reaches both commands.
constexpr std::array<Param, 2> COLLECTION_WORK{{{"collection", text}, {"work", text}}};
// The quoted word is the parameter's name, the bare one the ArgType enumerator, which `using enum`
// makes visible without its prefix.
constexpr std::array<Param, 1> PAIRS{{{"pairs", pairs}}};
// Shared by keep_separate and split_merge, each of which names two works.
constexpr std::array<Param, 2> A_B{{{"a", text}, {"b", text}}};
constexpr std::array<Param, 1> ATTACHMENT{{{"attachment", text}}};
constexpr std::array<Param, 2> IDS_STYLE{{{"ids", texts}, {"style", text}}};
// Four numbers of the same type: swapping two of them would still compile, so the order has to be
// kept in step with the handler.
constexpr std::array<Param, 4> BUTTON{{{"x", number}, {"y", number}, {"width", number}, {"height", number}}};
constexpr std::array<Param, 1> KEY{{{"key", text}}};
// The value may be of any JSON type; the handler reads the key with text(0) and passes the value
// on as json(1).
constexpr std::array<Param, 2> KEY_VALUE{{{"key", text}, {"value", any}}};
constexpr std::array<Param, 1> URL{{{"url", text}}};
// Both are texts, so only their order tells the code from the verifier when they are read by
// position.
constexpr std::array<Param, 2> CODE_VERIFIER{{{"code", text}, {"verifier", text}}};
// Shared by the two switches, set_library_syncs and set_connection_at_login; the first reads it as
// flag(0).
constexpr std::array<Param, 1> ON{{{"on", flag}}};

// The count is part of the type and must change with the rows: one row too many does not compile,
// one too few leaves a default entry at the end. The file dialogs and the sync, which may wait
// long, have a thread of their own. cancel_sign_in runs on the command thread, apart from
// await_sign_in, so it can be handled while that one is still waiting. Of the title bar commands,
// those that read the appearance, install it or place the button run on the main loop.
const std::array<Command, 57> COMMANDS{{
    {"open_default_library", NONE, command_thread, h::open_default_library},
    {"open_library_dialog", NONE, own_thread, h::open_library_dialog},
    {"use_library", ID, command_thread, h::use_library},
    {"list_works", NONE, command_thread, h::list_works},
    {"list_trash", NONE, command_thread, h::list_trash},
    {"work_detail", ID, command_thread, h::work_detail},
    {"create_work", FIELDS, command_thread, h::create_work},
    {"set_read", ID_READ, command_thread, h::set_read},
    {"set_favourite", ID_FAVOURITE, command_thread, h::set_favourite},
    {"set_note", ID_NOTE, command_thread, h::set_note},
    {"set_trashed", ID_TRASHED, command_thread, h::set_trashed},
    {"set_trashed_many", IDS_TRASHED, command_thread, h::set_trashed_many},
    {"purge_works", IDS, command_thread, h::purge_works},
    {"empty_trash", NONE, command_thread, h::empty_trash},
    {"list_collections", NONE, command_thread, h::list_collections},
    {"create_collection", NAME_KIND_COLOR, command_thread, h::create_collection},
    {"rename_collection", COLLECTION_NAME, command_thread, h::rename_collection},
    {"set_collection_color", COLLECTION_COLOR, command_thread, h::set_collection_color},
    {"delete_collection", COLLECTION, command_thread, h::delete_collection},
    {"add_to_collection", COLLECTION_WORK, command_thread, h::add_to_collection},
    {"remove_from_collection", COLLECTION_WORK, command_thread, h::remove_from_collection},
    {"list_duplicates", NONE, after_commands, h::list_duplicates},
    {"merge_duplicates", PAIRS, command_thread, h::merge_duplicates},
    {"keep_separate", A_B, command_thread, h::keep_separate},
    {"split_merge", A_B, command_thread, h::split_merge},
    {"list_attachments", ID, command_thread, h::list_attachments},
    {"attach_file_dialog", ID, own_thread, h::attach_file_dialog},
    {"open_attachment", ATTACHMENT, command_thread, h::open_attachment},
    {"detach_attachment", ATTACHMENT, command_thread, h::detach_attachment},
    {"list_styles", NONE, command_thread, h::list_styles},
    {"format_citations", IDS_STYLE, command_thread, h::format_citations},
    {"import_bibtex_dialog", NONE, own_thread, h::import_bibtex_dialog},
    {"import_zotero_dialog", NONE, own_thread, h::import_zotero_dialog},
    {"export_bibtex_dialog", IDS, own_thread, h::export_bibtex_dialog},
    {"titlebar_appearance", NONE, main_loop, h::titlebar_appearance},
    {"titlebar_install", NONE, main_loop, h::titlebar_install},
    {"titlebar_default", NONE, command_thread, h::titlebar_default},
    {"titlebar_max_hovered", NONE, command_thread, h::titlebar_max_hovered},
    {"titlebar_set_max_button", BUTTON, main_loop, h::titlebar_set_max_button},
    {"about_info", NONE, command_thread, h::about_info},
    {"get_setting", KEY, command_thread, h::get_setting},
    {"set_setting", KEY_VALUE, command_thread, h::set_setting},
    {"open_in_browser", URL, command_thread, h::open_in_browser},
    {"begin_sign_in", NONE, own_thread, h::begin_sign_in},
    {"await_sign_in", NONE, own_thread, h::await_sign_in},
    {"cancel_sign_in", NONE, command_thread, h::cancel_sign_in},
    {"account_exchange", CODE_VERIFIER, own_thread, h::account_exchange},
    {"account_whoami", NONE, own_thread, h::account_whoami},
    {"account_destinations", NONE, own_thread, h::account_destinations},
    {"account_sign_out", NONE, own_thread, h::account_sign_out},
    {"sync_now", NONE, own_thread, h::sync_now},
    {"library_syncs", NONE, command_thread, h::library_syncs},
    {"set_library_syncs", ON, command_thread, h::set_library_syncs},
    {"writer_extension_installed", NONE, own_thread, h::writer_extension_installed},
    {"install_writer_extension", NONE, own_thread, h::install_writer_extension},
    {"connection_at_login", NONE, command_thread, h::connection_at_login},
    {"set_connection_at_login", ON, command_thread, h::set_connection_at_login},
}};

}  // namespace

// The span points into the static array, so it stays valid for the whole run, and its const
// elements keep callers from changing a row.
std::span<const Command> command_table() { return COMMANDS; }

}  // namespace scrivela
