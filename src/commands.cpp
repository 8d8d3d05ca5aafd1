// The command table: every name the page may call, its arguments' keys and
// types in decoding order, where it runs and its body.
#include <array>

#include "bodies.hpp"
#include "connection_bodies.hpp"
#include "account_bodies.hpp"
#include "signin_bodies.hpp"
#include "sync_bodies.hpp"
#include "vexo_about/about.hpp"

namespace scrivela {

namespace {

using enum ArgType;
using enum Runs;
namespace b = bodies;

// The parameter lists below are constants at namespace scope, so they last as long as the program
// and several commands can share one list.
constexpr std::array<Param, 0> NONE{};
constexpr std::array<Param, 1> ID{{{"id", text}}};
constexpr std::array<Param, 1> IDS{{{"ids", texts}}};
constexpr std::array<Param, 1> FIELDS{{{"fields", object}}};
// Order within a list is a contract with the body, which fetches arguments by position: the id is
// argument 0 and the flag argument 1.
constexpr std::array<Param, 2> ID_READ{{{"id", text}, {"read", flag}}};
constexpr std::array<Param, 2> ID_FAVOURITE{{{"id", text}, {"favourite", flag}}};
constexpr std::array<Param, 2> ID_NOTE{{{"id", text}, {"note", text}}};
constexpr std::array<Param, 2> ID_TRASHED{{{"id", text}, {"trashed", flag}}};
constexpr std::array<Param, 2> IDS_TRASHED{{{"ids", texts}, {"trashed", flag}}};
// The colour has a type of its own instead of text, here and in COLLECTION_COLOR, so the two
// commands that take one declare it alike.
constexpr std::array<Param, 3> NAME_KIND_COLOR{{{"name", text}, {"kind", text}, {"color", color}}};
constexpr std::array<Param, 2> COLLECTION_NAME{{{"collection", text}, {"name", text}}};
constexpr std::array<Param, 2> COLLECTION_COLOR{{{"collection", text}, {"color", color}}};
constexpr std::array<Param, 1> COLLECTION{{{"collection", text}}};
// The collection comes first for both adding and removing. Both entries are text, so swapping them
// would still compile and pass the type check while exchanging the two ids.
constexpr std::array<Param, 2> COLLECTION_WORK{{{"collection", text}, {"work", text}}};
constexpr std::array<Param, 1> PAIRS{{{"pairs", pairs}}};
// Serves both keep_separate and split_merge, so a change to these keys alters both commands.
constexpr std::array<Param, 2> A_B{{{"a", text}, {"b", text}}};
constexpr std::array<Param, 1> ATTACHMENT{{{"attachment", text}}};
constexpr std::array<Param, 2> IDS_STYLE{{{"ids", texts}, {"style", text}}};
// Four numbers of the same type, told apart by position alone once decoded: x, y, width, height.
constexpr std::array<Param, 4> BUTTON{{{"x", number}, {"y", number}, {"width", number}, {"height", number}}};
constexpr std::array<Param, 1> KEY{{{"key", text}}};
// The value is declared as any because the type of a setting depends on its key.
constexpr std::array<Param, 2> KEY_VALUE{{{"key", text}, {"value", any}}};
constexpr std::array<Param, 1> URL{{{"url", text}}};
// The body of account_exchange reads the code at position 0 and the verifier at position 1, so
// this order must match it.
constexpr std::array<Param, 2> CODE_VERIFIER{{{"code", text}, {"verifier", text}}};
// Shared by set_library_syncs and set_connection_at_login, which both switch something with a
// single flag.
constexpr std::array<Param, 1> ON{{{"on", flag}}};

// The third column decides where a body runs. Commands that open a dialog, wait for the sign-in or
// make account calls have own_thread, so a long wait does not occupy a command thread. The
// titlebar commands marked main_loop stay there, while titlebar_default and titlebar_max_hovered
// only return constants and need no such placement. cancel_sign_in is a command_thread entry,
// apart from the await_sign_in that may be waiting. The array size is written out, so a row added
// without raising 57 does not compile.
const std::array<Command, 57> COMMANDS{{
    {"open_default_library", NONE, command_thread, b::open_default_library},
    {"open_library_dialog", NONE, own_thread, b::open_library_dialog},
    {"use_library", ID, command_thread, b::use_library},
    {"list_works", NONE, command_thread, b::list_works},
    {"list_trash", NONE, command_thread, b::list_trash},
    {"work_detail", ID, command_thread, b::work_detail},
    {"create_work", FIELDS, command_thread, b::create_work},
    {"set_read", ID_READ, command_thread, b::set_read},
    {"set_favourite", ID_FAVOURITE, command_thread, b::set_favourite},
    {"set_note", ID_NOTE, command_thread, b::set_note},
    {"set_trashed", ID_TRASHED, command_thread, b::set_trashed},
    {"set_trashed_many", IDS_TRASHED, command_thread, b::set_trashed_many},
    {"purge_works", IDS, command_thread, b::purge_works},
    {"empty_trash", NONE, command_thread, b::empty_trash},
    {"list_collections", NONE, command_thread, b::list_collections},
    {"create_collection", NAME_KIND_COLOR, command_thread, b::create_collection},
    {"rename_collection", COLLECTION_NAME, command_thread, b::rename_collection},
    {"set_collection_color", COLLECTION_COLOR, command_thread, b::set_collection_color},
    {"delete_collection", COLLECTION, command_thread, b::delete_collection},
    {"add_to_collection", COLLECTION_WORK, command_thread, b::add_to_collection},
    {"remove_from_collection", COLLECTION_WORK, command_thread, b::remove_from_collection},
    {"list_duplicates", NONE, command_thread, b::list_duplicates},
    {"merge_duplicates", PAIRS, command_thread, b::merge_duplicates},
    {"keep_separate", A_B, command_thread, b::keep_separate},
    {"split_merge", A_B, command_thread, b::split_merge},
    {"list_attachments", ID, command_thread, b::list_attachments},
    {"attach_file_dialog", ID, own_thread, b::attach_file_dialog},
    {"open_attachment", ATTACHMENT, command_thread, b::open_attachment},
    {"detach_attachment", ATTACHMENT, command_thread, b::detach_attachment},
    {"list_styles", NONE, command_thread, b::list_styles},
    {"format_citations", IDS_STYLE, command_thread, b::format_citations},
    {"import_bibtex_dialog", NONE, own_thread, b::import_bibtex_dialog},
    {"import_zotero_dialog", NONE, own_thread, b::import_zotero_dialog},
    {"export_bibtex_dialog", IDS, own_thread, b::export_bibtex_dialog},
    {"titlebar_appearance", NONE, main_loop, b::titlebar_appearance},
    {"titlebar_install", NONE, main_loop, b::titlebar_install},
    {"titlebar_default", NONE, command_thread, b::titlebar_default},
    {"titlebar_max_hovered", NONE, command_thread, b::titlebar_max_hovered},
    {"titlebar_set_max_button", BUTTON, main_loop, b::titlebar_set_max_button},
    {"about_info", NONE, command_thread, b::about_info},
    {"get_setting", KEY, command_thread, b::get_setting},
    {"set_setting", KEY_VALUE, command_thread, b::set_setting},
    {"open_in_browser", URL, command_thread, b::open_in_browser},
    {"begin_sign_in", NONE, own_thread, b::begin_sign_in},
    {"await_sign_in", NONE, own_thread, b::await_sign_in},
    {"cancel_sign_in", NONE, command_thread, b::cancel_sign_in},
    {"account_exchange", CODE_VERIFIER, own_thread, b::account_exchange},
    {"account_whoami", NONE, own_thread, b::account_whoami},
    {"account_destinations", NONE, own_thread, b::account_destinations},
    {"account_sign_out", NONE, own_thread, b::account_sign_out},
    {"sync_now", NONE, own_thread, b::sync_now},
    {"library_syncs", NONE, command_thread, b::library_syncs},
    {"set_library_syncs", ON, command_thread, b::set_library_syncs},
    {"writer_extension_installed", NONE, own_thread, b::writer_extension_installed},
    {"install_writer_extension", NONE, own_thread, b::install_writer_extension},
    {"connection_at_login", NONE, command_thread, b::connection_at_login},
    {"set_connection_at_login", ON, command_thread, b::set_connection_at_login},
}};

}  // namespace

// Hands out a view and no copy. It stays valid for the whole run, but the table is const and not
// constexpr, so avoid calling this from the static initialisers of other files, which may run
// before the table is filled.
std::span<const Command> command_table() { return COMMANDS; }

namespace bodies {

// A fixed answer that reads neither the context nor the arguments, so it needs no lock and no
// particular thread.
Reply titlebar_default(Context&, const Args&) { return ok_flag(true); }

// The name is fixed here, while both versions come from the running app. The result is already
// JSON text and is wrapped as it is, without being encoded a second time.
Reply about_info(Context& context, const Args&) {
  const App& app = context.shell.app;
  return JsonText{vexo_about::json_text(vexo_about::about("Rovo", app.version, app.shell_version))};
}
// Answers false whatever the pointer does, so a page that polls this command sees no change.
Reply titlebar_max_hovered(Context&, const Args&) { return ok_flag(false); }

}  // namespace bodies

}  // namespace scrivela
