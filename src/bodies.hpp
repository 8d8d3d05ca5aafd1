#pragma once
// The bodies of the command table, grouped by what they work on.
#include "scrivela/dispatcher.hpp"

namespace scrivela::bodies {

// Opening a library and reading it.
Reply open_default_library(Context& context, const Args& args);
Reply use_library(Context& context, const Args& args);
Reply list_works(Context& context, const Args& args);
Reply list_trash(Context& context, const Args& args);
Reply work_detail(Context& context, const Args& args);

// Editing references, the Trash and purging.
Reply create_work(Context& context, const Args& args);
Reply set_read(Context& context, const Args& args);
Reply set_favourite(Context& context, const Args& args);
Reply set_note(Context& context, const Args& args);
Reply set_trashed(Context& context, const Args& args);
Reply set_trashed_many(Context& context, const Args& args);
Reply purge_works(Context& context, const Args& args);
Reply empty_trash(Context& context, const Args& args);

// Collections and tags.
Reply list_collections(Context& context, const Args& args);
Reply create_collection(Context& context, const Args& args);
Reply rename_collection(Context& context, const Args& args);
Reply set_collection_color(Context& context, const Args& args);
Reply delete_collection(Context& context, const Args& args);
Reply add_to_collection(Context& context, const Args& args);
Reply remove_from_collection(Context& context, const Args& args);

// Duplicates, citation styles and attachments.
Reply list_duplicates(Context& context, const Args& args);
Reply merge_duplicates(Context& context, const Args& args);
Reply keep_separate(Context& context, const Args& args);
Reply split_merge(Context& context, const Args& args);
Reply list_styles(Context& context, const Args& args);
Reply format_citations(Context& context, const Args& args);
Reply list_attachments(Context& context, const Args& args);
Reply open_attachment(Context& context, const Args& args);
Reply detach_attachment(Context& context, const Args& args);

// Commands that ask for a path in a file dialog.
Reply open_library_dialog(Context& context, const Args& args);
Reply attach_file_dialog(Context& context, const Args& args);
Reply import_bibtex_dialog(Context& context, const Args& args);
Reply import_zotero_dialog(Context& context, const Args& args);
Reply export_bibtex_dialog(Context& context, const Args& args);

// The build facts.
Reply about_info(Context& context, const Args& args);

// The window's caption.
Reply titlebar_default(Context& context, const Args& args);
Reply titlebar_max_hovered(Context& context, const Args& args);
Reply titlebar_appearance(Context& context, const Args& args);
Reply titlebar_set_max_button(Context& context, const Args& args);
Reply titlebar_install(Context& context, const Args& args);

}  // namespace scrivela::bodies
